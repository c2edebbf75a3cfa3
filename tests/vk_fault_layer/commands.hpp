/*
 * Lists, in two X-macros, each command the fault layer intercepts, with the level it is reached
 * through and a shape for its log line. Each list is expanded more than once, always instance list
 * first and then device list, into the Command enum, into the commands table and, in layer.cpp,
 * into the wrapper table. Because each expansion follows the same order, a Command's underlying
 * value indexes every one of these arrays. Whether a command returns a VkResult is not written by
 * hand: it is deduced from the command's PFN type. Adding a command means adding one X entry, and
 * all of these stay in step.
 */
#pragma once

// The commands the fault layer intercepts, each listed once with what its log
// line records (its "shape", see shapes.hpp). Everything not listed passes
// straight through to the next layer.

// The build defines VK_USE_PLATFORM_XLIB_KHR and VK_USE_PLATFORM_XCB_KHR: GLFW
// makes its window surfaces through one of the two.
#include <vulkan/vulkan.h>

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

namespace fault_layer {

// Reached through the instance (or one of its physical devices). vkCreateInstance
// and vkCreateDevice are here for counting and logging; their chaining is
// written out by hand in layer.cpp.
#define FAULT_INSTANCE_COMMANDS(X)                                                                                     \
    X(vkCreateInstance, Creates<2>)                                                                                    \
    X(vkDestroyInstance, ForgetsInstance)                                                                              \
    X(vkEnumeratePhysicalDevices, Lists<1, 2>)                                                                         \
    X(vkEnumerateDeviceExtensionProperties, Lists<2, 3>)                                                               \
    X(vkGetPhysicalDeviceSurfaceSupportKHR, Plain)                                                                     \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR, Plain)                                                                \
    X(vkGetPhysicalDeviceSurfaceFormatsKHR, Lists<2, 3>)                                                               \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR, Lists<2, 3>)                                                          \
    X(vkCreateDevice, Creates<3>)                                                                                      \
    X(vkCreateXlibSurfaceKHR, Creates<3>)                                                                              \
    X(vkCreateXcbSurfaceKHR, Creates<3>)                                                                               \
    X(vkDestroySurfaceKHR, Destroys<1>)

// Reached through the device, one of its queues or one of its command buffers.
#define FAULT_DEVICE_COMMANDS(X)                                                                                       \
    X(vkDestroyDevice, ForgetsDevice)                                                                                  \
    X(vkQueueSubmit, Plain)                                                                                            \
    X(vkQueueWaitIdle, Plain)                                                                                          \
    X(vkDeviceWaitIdle, Plain)                                                                                         \
    X(vkAllocateMemory, Creates<3>)                                                                                    \
    X(vkFreeMemory, Destroys<1>)                                                                                       \
    X(vkMapMemory, Plain)                                                                                              \
    X(vkBindBufferMemory, Plain)                                                                                       \
    X(vkCreateFence, Creates<3>)                                                                                       \
    X(vkDestroyFence, Destroys<1>)                                                                                     \
    X(vkResetFences, Plain)                                                                                            \
    X(vkWaitForFences, Plain)                                                                                          \
    X(vkCreateSemaphore, Creates<3>)                                                                                   \
    X(vkDestroySemaphore, Destroys<1>)                                                                                 \
    X(vkCreateBuffer, Creates<3>)                                                                                      \
    X(vkDestroyBuffer, Destroys<1>)                                                                                    \
    X(vkCreateImageView, Creates<3>)                                                                                   \
    X(vkDestroyImageView, Destroys<1>)                                                                                 \
    X(vkCreateShaderModule, Creates<3>)                                                                                \
    X(vkDestroyShaderModule, Destroys<1>)                                                                              \
    X(vkCreateGraphicsPipelines, CreatesMany<5, 2>)                                                                    \
    X(vkDestroyPipeline, Destroys<1>)                                                                                  \
    X(vkCreatePipelineLayout, Creates<3>)                                                                              \
    X(vkDestroyPipelineLayout, Destroys<1>)                                                                            \
    X(vkCreateDescriptorSetLayout, Creates<3>)                                                                         \
    X(vkDestroyDescriptorSetLayout, Destroys<1>)                                                                       \
    X(vkCreateDescriptorPool, Creates<3>)                                                                              \
    X(vkDestroyDescriptorPool, Destroys<1>)                                                                            \
    X(vkAllocateDescriptorSets, Allocates<2, &VkDescriptorSetAllocateInfo::descriptorSetCount>)                        \
    X(vkCreateCommandPool, Creates<3>)                                                                                 \
    X(vkDestroyCommandPool, Destroys<1>)                                                                               \
    X(vkAllocateCommandBuffers, Allocates<2, &VkCommandBufferAllocateInfo::commandBufferCount>)                        \
    X(vkFreeCommandBuffers, DestroysMany<3, 2>)                                                                        \
    X(vkBeginCommandBuffer, Plain)                                                                                     \
    X(vkEndCommandBuffer, Plain)                                                                                       \
    X(vkResetCommandBuffer, Plain)                                                                                     \
    X(vkCreateSwapchainKHR, Creates<3>)                                                                                \
    X(vkDestroySwapchainKHR, Destroys<1>)                                                                              \
    X(vkGetSwapchainImagesKHR, Lists<2, 3>)                                                                            \
    X(vkAcquireNextImageKHR, Acquires)                                                                                 \
    X(vkQueuePresentKHR, Presents)

// Keeps only the name and drops the shape, so each entry becomes one enumerator in list order.
#define FAULT_COMMAND_ENUM(name, ...) name,
// The underlying type is size_t, so static_cast turns a command straight into its index in
// commands. For example, vkCreateInstance is 0, and vkDestroyDevice, first of the device list
// after the twelve instance commands, is 12.
enum class Command : std::size_t {
    // Must expand the two lists in the same order as commands below, or info would return another
    // command's row.
    FAULT_INSTANCE_COMMANDS(FAULT_COMMAND_ENUM) FAULT_DEVICE_COMMANDS(FAULT_COMMAND_ENUM)
};
#undef FAULT_COMMAND_ENUM

// Instance commands are found through the instance's chain and device commands through the
// device's. layer.cpp looks them up with vkGetInstanceProcAddr and vkGetDeviceProcAddr
// respectively.
enum class Level { Instance, Device };

struct CommandInfo {
    // A literal, so name.data() is also the C string the loader is asked for.
    std::string_view name;
    // Tells which of the two lists the command came from.
    Level level;
    // Only commands with a result can be made to fail.
    bool returns_result;
};

// Only the pointer's type is used: R is deduced from the PFN typedef, and the argument can be
// null. VKAPI_PTR must be part of the parameter type for it to match the PFN typedefs. For
// example, PFN_vkQueueSubmit returns VkResult and gives true, while PFN_vkDestroyFence returns
// void and gives false.
template <class R, class... A> constexpr bool returnsResult(R(VKAPI_PTR*)(A...)) { return std::is_same_v<R, VkResult>; }

// #name gives the string literal, for example "vkQueueSubmit". The cast of nullptr to
// PFN_vkQueueSubmit gives a typed null that returnsResult can deduce from, with no real function
// needed. The trailing comma lets the entries follow one another in the array's braces.
#define FAULT_INSTANCE_INFO(name, ...)                                                                                 \
    CommandInfo{#name, Level::Instance, returnsResult(static_cast<PFN_##name>(nullptr))},
// Same as the instance form, but marks the row Level::Device.
#define FAULT_DEVICE_INFO(name, ...) CommandInfo{#name, Level::Device, returnsResult(static_cast<PFN_##name>(nullptr))},

// Class template argument deduction takes the element type CommandInfo and the size from the
// expanded entries. Because all of it is constexpr, returns_result is fixed at compile time.
inline constexpr std::array commands{FAULT_INSTANCE_COMMANDS(FAULT_INSTANCE_INFO)
                                         FAULT_DEVICE_COMMANDS(FAULT_DEVICE_INFO)};

#undef FAULT_INSTANCE_INFO
#undef FAULT_DEVICE_INFO

// Equals the number of Command enumerators, since both come from the same two lists. It sizes
// every array that is indexed by command.
inline constexpr std::size_t command_count = commands.size();

// Has no bounds check. Every enumerator is in range because the enum and the table are built from
// the same entries. For example, info(Command::vkDestroyDevice) reads commands[12]: level Device,
// and returns_result false.
constexpr const CommandInfo& info(Command command) { return commands[static_cast<std::size_t>(command)]; }

} // namespace fault_layer
