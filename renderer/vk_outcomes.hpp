/*
 * Each constant below is a VkOutcomes built by its consteval constructor, so an accepted code
 * below zero or an Error with no Vulkan code behind it stops the build rather than the run.
 * Callers hand a constant to mapVkResult, which raises the failure at the call site, or to
 * vkFailure, which only reports it; readVkList checks both of its calls against the one it is
 * given. Order inside a list matters only to the defaulted ==, which compares both arrays entry by
 * entry. A code in neither list of a command becomes Error::Unknown, even when another command
 * names it.
 */
#pragma once

// What each Vulkan command that the system calls may report: the codes it
// accepts as success and the failures it names, one list per command, in the
// order of the dispatch tables. Every call hands its result through its
// command's list here; a call site that deliberately names fewer keeps a list
// of its own, with the reason beside it.

#include "renderer/vk_result.hpp"

namespace ostrel::vk_outcomes {

// Entry points that need no instance.
inline constexpr VkOutcomes create_instance{{VK_SUCCESS},
                                            {Error::OutOfHostMemory, Error::OutOfDeviceMemory,
                                             Error::InitializationFailed, Error::LayerNotPresent,
                                             Error::ExtensionNotPresent, Error::IncompatibleDriver}};
// VK_INCOMPLETE passes as a value, so readVkList still keeps what its second call wrote:
// min(filled, count) records, 3 when 5 were counted and 3 written.
inline constexpr VkOutcomes enumerate_instance_extension_properties{
    {VK_SUCCESS, VK_INCOMPLETE}, {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::LayerNotPresent}};

// Entry points of the instance.
inline constexpr VkOutcomes enumerate_physical_devices{
    {VK_SUCCESS, VK_INCOMPLETE}, {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::InitializationFailed}};
// A result outside these seven, such as VK_ERROR_OUT_OF_POOL_MEMORY, comes out as Error::Unknown
// although it has a name of its own.
inline constexpr VkOutcomes create_device{{VK_SUCCESS},
                                          {Error::OutOfHostMemory, Error::OutOfDeviceMemory,
                                           Error::InitializationFailed, Error::ExtensionNotPresent,
                                           Error::FeatureNotPresent, Error::TooManyObjects, Error::DeviceLost}};
inline constexpr VkOutcomes enumerate_device_extension_properties{
    {VK_SUCCESS, VK_INCOMPLETE}, {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::LayerNotPresent}};
// Single-record query, so no VK_INCOMPLETE, unlike the list queries beside it.
inline constexpr VkOutcomes get_physical_device_surface_support{
    {VK_SUCCESS}, {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::SurfaceLostKHR}};
inline constexpr VkOutcomes get_physical_device_surface_capabilities{
    {VK_SUCCESS}, {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::SurfaceLostKHR}};
// Read through readVkList in two calls; the count call and the fill call are both checked against
// this same list.
inline constexpr VkOutcomes get_physical_device_surface_formats{
    {VK_SUCCESS, VK_INCOMPLETE}, {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::SurfaceLostKHR}};
inline constexpr VkOutcomes get_physical_device_surface_present_modes{
    {VK_SUCCESS, VK_INCOMPLETE}, {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::SurfaceLostKHR}};

// Entry points of the device.
inline constexpr VkOutcomes queue_submit{{VK_SUCCESS},
                                         {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::DeviceLost}};
inline constexpr VkOutcomes queue_wait_idle{{VK_SUCCESS},
                                            {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::DeviceLost}};
// In recreateSwapchain a failure here returns before cleanupSwapchain, leaving the old swapchain,
// images and views in the record.
inline constexpr VkOutcomes device_wait_idle{{VK_SUCCESS},
                                             {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::DeviceLost}};
inline constexpr VkOutcomes allocate_memory{{VK_SUCCESS},
                                            {Error::OutOfHostMemory, Error::OutOfDeviceMemory,
                                             Error::InvalidExternalHandle, Error::InvalidOpaqueCaptureAddressKHR}};
// The only list naming MemoryMapFailed; from any other command VK_ERROR_MEMORY_MAP_FAILED maps to
// Error::Unknown.
inline constexpr VkOutcomes map_memory{{VK_SUCCESS},
                                       {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::MemoryMapFailed}};
inline constexpr VkOutcomes bind_buffer_memory{
    {VK_SUCCESS}, {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::InvalidOpaqueCaptureAddressKHR}};
inline constexpr VkOutcomes create_fence{{VK_SUCCESS}, {Error::OutOfHostMemory, Error::OutOfDeviceMemory}};
// Names only OutOfDeviceMemory, so VK_ERROR_OUT_OF_HOST_MEMORY from this command becomes
// Error::Unknown.
inline constexpr VkOutcomes reset_fences{{VK_SUCCESS}, {Error::OutOfDeviceMemory}};
// VK_TIMEOUT comes back as the value, not an error, so a caller waiting with a finite timeout must
// test the returned code itself.
inline constexpr VkOutcomes wait_for_fences{{VK_SUCCESS, VK_TIMEOUT},
                                            {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::DeviceLost}};
inline constexpr VkOutcomes create_semaphore{{VK_SUCCESS}, {Error::OutOfHostMemory, Error::OutOfDeviceMemory}};
inline constexpr VkOutcomes create_buffer{
    {VK_SUCCESS}, {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::InvalidOpaqueCaptureAddressKHR}};
inline constexpr VkOutcomes create_image_view{
    {VK_SUCCESS}, {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::InvalidOpaqueCaptureAddressKHR}};
// InvalidShaderNV is the only failure beyond memory here and in create_graphics_pipelines.
inline constexpr VkOutcomes create_shader_module{
    {VK_SUCCESS}, {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::InvalidShaderNV}};
// No create info of ours asks to fail on a required compile, so
// VK_PIPELINE_COMPILE_REQUIRED cannot come; it would still be a success.
inline constexpr VkOutcomes create_graphics_pipelines{
    {VK_SUCCESS, VK_PIPELINE_COMPILE_REQUIRED},
    {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::InvalidShaderNV}};
inline constexpr VkOutcomes create_pipeline_layout{{VK_SUCCESS}, {Error::OutOfHostMemory, Error::OutOfDeviceMemory}};
inline constexpr VkOutcomes create_descriptor_set_layout{{VK_SUCCESS},
                                                         {Error::OutOfHostMemory, Error::OutOfDeviceMemory}};
// FragmentationEXT stands first here; order leaves the mapping unchanged and affects only equality
// with another constant.
inline constexpr VkOutcomes create_descriptor_pool{
    {VK_SUCCESS}, {Error::FragmentationEXT, Error::OutOfHostMemory, Error::OutOfDeviceMemory}};
inline constexpr VkOutcomes allocate_descriptor_sets{
    {VK_SUCCESS}, {Error::OutOfPoolMemory, Error::FragmentedPool, Error::OutOfHostMemory, Error::OutOfDeviceMemory}};
inline constexpr VkOutcomes create_command_pool{{VK_SUCCESS}, {Error::OutOfHostMemory, Error::OutOfDeviceMemory}};
inline constexpr VkOutcomes allocate_command_buffers{{VK_SUCCESS}, {Error::OutOfHostMemory, Error::OutOfDeviceMemory}};
// begin and end name the same two memory failures; reset_command_buffer names only device memory.
inline constexpr VkOutcomes begin_command_buffer{{VK_SUCCESS}, {Error::OutOfHostMemory, Error::OutOfDeviceMemory}};
inline constexpr VkOutcomes end_command_buffer{{VK_SUCCESS}, {Error::OutOfHostMemory, Error::OutOfDeviceMemory}};
inline constexpr VkOutcomes reset_command_buffer{{VK_SUCCESS}, {Error::OutOfDeviceMemory}};
// CompressionExhaustedEXT is named in no other list.
inline constexpr VkOutcomes create_swapchain{{VK_SUCCESS},
                                             {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::DeviceLost,
                                              Error::SurfaceLostKHR, Error::NativeWindowInUseKHR,
                                              Error::InitializationFailed, Error::CompressionExhaustedEXT}};
// A lost device or surface has no name of its own here: it comes out as Unknown.
inline constexpr VkOutcomes get_swapchain_images{{VK_SUCCESS, VK_INCOMPLETE},
                                                 {Error::OutOfHostMemory, Error::OutOfDeviceMemory}};
// VK_SUBOPTIMAL_KHR arrives as an accepted value while VK_ERROR_OUT_OF_DATE_KHR arrives as
// Error::OutOfDateKHR, so a caller must look in both places; VK_NOT_READY and VK_TIMEOUT are
// values too, with no image acquired.
inline constexpr VkOutcomes acquire_next_image{{VK_SUCCESS, VK_NOT_READY, VK_TIMEOUT, VK_SUBOPTIMAL_KHR},
                                               {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::DeviceLost,
                                                Error::OutOfDateKHR, Error::SurfaceLostKHR,
                                                Error::FullScreenExclusiveModeLostEXT}};
// Same split as acquire_next_image, without VK_NOT_READY or VK_TIMEOUT.
inline constexpr VkOutcomes queue_present{{VK_SUCCESS, VK_SUBOPTIMAL_KHR},
                                          {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::DeviceLost,
                                           Error::OutOfDateKHR, Error::SurfaceLostKHR,
                                           Error::FullScreenExclusiveModeLostEXT}};

} // namespace ostrel::vk_outcomes
