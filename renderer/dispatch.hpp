/*
 * Declares the three Vulkan entry-point tables and their loaders from one X-macro list per table.
 * Here each list expands into a struct with one function-pointer field per entry; in
 * renderer/dispatch.cpp it expands into the name-by-name walk that fills that struct. The base
 * table comes first because it holds vkCreateInstance. The instance table needs the instance that
 * call returns, and it holds vkCreateDevice and vkGetDeviceProcAddr, whose type is the lookup
 * loadDeviceDispatch takes. Adding a command means adding one X line to the right list and raising
 * the matching count in the static_asserts below; nothing else has to change for the field and its
 * load to exist.
 */
#pragma once

// The three tables of Vulkan entry points. Every Vulkan call of the program
// goes through them; they are filled by name once, at start-up. Each table is
// listed once, below, in slot order: the lists generate both the records and
// their loaders.

#include "core/error.hpp"
#include "renderer/vulkan.hpp"

namespace ostrel {

// Entry points that need no instance.
#define OSTREL_BASE_COMMANDS(X)                                                                                        \
    X(vkCreateInstance)                                                                                                \
    X(vkEnumerateInstanceExtensionProperties)

// Entry points of the instance.
#define OSTREL_INSTANCE_COMMANDS(X)                                                                                    \
    X(vkDestroyInstance)                                                                                               \
    X(vkEnumeratePhysicalDevices)                                                                                      \
    X(vkGetDeviceProcAddr)                                                                                             \
    X(vkGetPhysicalDeviceProperties)                                                                                   \
    X(vkGetPhysicalDeviceQueueFamilyProperties)                                                                        \
    X(vkGetPhysicalDeviceMemoryProperties)                                                                             \
    X(vkCreateDevice)                                                                                                  \
    X(vkEnumerateDeviceExtensionProperties)                                                                            \
    X(vkDestroySurfaceKHR)                                                                                             \
    X(vkGetPhysicalDeviceSurfaceSupportKHR)                                                                            \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)                                                                       \
    X(vkGetPhysicalDeviceSurfaceFormatsKHR)                                                                            \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR)

// Entry points of the device. The render-pass, framebuffer and buffer-copy
// commands serve nothing yet but are required all the same; the dynamic
// rendering commands go by their extension names.
#define OSTREL_DEVICE_COMMANDS(X)                                                                                      \
    X(vkDestroyDevice)                                                                                                 \
    X(vkGetDeviceQueue)                                                                                                \
    X(vkQueueSubmit)                                                                                                   \
    X(vkQueueWaitIdle)                                                                                                 \
    X(vkDeviceWaitIdle)                                                                                                \
    X(vkAllocateMemory)                                                                                                \
    X(vkFreeMemory)                                                                                                    \
    X(vkMapMemory)                                                                                                     \
    X(vkUnmapMemory)                                                                                                   \
    X(vkGetBufferMemoryRequirements)                                                                                   \
    X(vkBindBufferMemory)                                                                                              \
    X(vkCreateFence)                                                                                                   \
    X(vkDestroyFence)                                                                                                  \
    X(vkResetFences)                                                                                                   \
    X(vkWaitForFences)                                                                                                 \
    X(vkCreateSemaphore)                                                                                               \
    X(vkDestroySemaphore)                                                                                              \
    X(vkCreateBuffer)                                                                                                  \
    X(vkDestroyBuffer)                                                                                                 \
    X(vkCreateImageView)                                                                                               \
    X(vkDestroyImageView)                                                                                              \
    X(vkCreateShaderModule)                                                                                            \
    X(vkDestroyShaderModule)                                                                                           \
    X(vkCreateGraphicsPipelines)                                                                                       \
    X(vkDestroyPipeline)                                                                                               \
    X(vkCreatePipelineLayout)                                                                                          \
    X(vkDestroyPipelineLayout)                                                                                         \
    X(vkCreateDescriptorSetLayout)                                                                                     \
    X(vkDestroyDescriptorSetLayout)                                                                                    \
    X(vkCreateDescriptorPool)                                                                                          \
    X(vkDestroyDescriptorPool)                                                                                         \
    X(vkAllocateDescriptorSets)                                                                                        \
    X(vkUpdateDescriptorSets)                                                                                          \
    X(vkCreateFramebuffer)                                                                                             \
    X(vkDestroyFramebuffer)                                                                                            \
    X(vkCreateRenderPass)                                                                                              \
    X(vkDestroyRenderPass)                                                                                             \
    X(vkCreateCommandPool)                                                                                             \
    X(vkDestroyCommandPool)                                                                                            \
    X(vkAllocateCommandBuffers)                                                                                        \
    X(vkFreeCommandBuffers)                                                                                            \
    X(vkBeginCommandBuffer)                                                                                            \
    X(vkEndCommandBuffer)                                                                                              \
    X(vkResetCommandBuffer)                                                                                            \
    X(vkCmdBindPipeline)                                                                                               \
    X(vkCmdSetViewport)                                                                                                \
    X(vkCmdSetScissor)                                                                                                 \
    X(vkCmdBindDescriptorSets)                                                                                         \
    X(vkCmdBindVertexBuffers)                                                                                          \
    X(vkCmdDraw)                                                                                                       \
    X(vkCmdCopyBuffer)                                                                                                 \
    X(vkCmdPipelineBarrier)                                                                                            \
    X(vkCmdBeginRenderPass)                                                                                            \
    X(vkCmdEndRenderPass)                                                                                              \
    X(vkCreateSwapchainKHR)                                                                                            \
    X(vkDestroySwapchainKHR)                                                                                           \
    X(vkGetSwapchainImagesKHR)                                                                                         \
    X(vkAcquireNextImageKHR)                                                                                           \
    X(vkQueuePresentKHR)                                                                                               \
    X(vkCmdBeginRenderingKHR)                                                                                          \
    X(vkCmdEndRenderingKHR)

// Each entry becomes a field typed PFN_ plus its name and named after the command, so
// renderer.context.device_dispatch.vkCreateCommandPool is called just like the Vulkan function.
// The same spelling is the string looked up at load time. For X(vkCmdDraw) this yields
// PFN_vkCmdDraw vkCmdDraw;.
#define OSTREL_DISPATCH_ENTRY(name) PFN_##name name;

// Loaded with a null instance; both of its commands are looked up before any instance exists.
struct BaseDispatchTable {
    OSTREL_BASE_COMMANDS(OSTREL_DISPATCH_ENTRY)
};

// Loaded once an instance exists, and its entries resolve against that instance only. The surface
// queries here are the ones device selection calls for each physical device it tests.
struct InstanceDispatchTable {
    OSTREL_INSTANCE_COMMANDS(OSTREL_DISPATCH_ENTRY)
};

// Loaded through vkGetDeviceProcAddr for one device, so its pointers hold only for that device and
// not after vkDestroyDevice. vkCmdBeginRenderingKHR and vkCmdEndRenderingKHR are looked up under
// their extension names, so a device on which those exact names have no address fails the whole
// load even when every other entry resolves.
struct DeviceDispatchTable {
    OSTREL_DEVICE_COMMANDS(OSTREL_DISPATCH_ENTRY)
};

#undef OSTREL_DISPATCH_ENTRY

// Each struct must be exactly one pointer per list entry, and 2, 13 and 61 are the lengths of the
// three lists. Adding or removing an entry without changing the number here stops the build. The
// checks also depend on every PFN type having the size of PFN_vkVoidFunction and on no padding
// between fields.
static_assert(sizeof(BaseDispatchTable) == 2 * sizeof(PFN_vkVoidFunction));
static_assert(sizeof(InstanceDispatchTable) == 13 * sizeof(PFN_vkVoidFunction));
// The 61 include the render-pass, framebuffer and buffer-copy commands that nothing calls yet.
// Taking those out of the list means lowering this count too.
static_assert(sizeof(DeviceDispatchTable) == 61 * sizeof(PFN_vkVoidFunction));

// Each load looks the entries up in slot order and stops at the first that has
// no address: CommandLoadFailure, and no table at all.
Result<BaseDispatchTable> loadBaseDispatch(PFN_vkGetInstanceProcAddr lookup);
// The instance handle goes to every lookup, so the table's entries belong to that instance and
// must not be called once it is destroyed.
Result<InstanceDispatchTable> loadInstanceDispatch(VkInstance instance, PFN_vkGetInstanceProcAddr lookup);
// Resolves names against `device` through vkGetDeviceProcAddr, which hands back device-level entry
// points, so calls through the table skip the loader's per-call device dispatch.
// vkGetDeviceProcAddr returns null for an extension command whose extension was not enabled when
// the device was created, and for the swapchain or dynamic rendering entries in this list that
// fails the whole load.
Result<DeviceDispatchTable> loadDeviceDispatch(VkDevice device, PFN_vkGetDeviceProcAddr lookup);

} // namespace ostrel
