#pragma once

// A Vulkan driver and GLFW of our own making, for the renderer's unit tests.
// It hands out the entry points the renderer looks up, answers the queries
// from a configurable list of GPUs, injects results, and writes what happens
// (objects made and destroyed, the queries whose order matters, temporary
// lists returned to the allocator) to one event log, so a test can check the
// order of releases across Vulkan and the allocator alike.

#include "renderer/renderer.hpp"
#include "runtime/general_purpose_allocator.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::fake {

// The entry points of the three tables in slot order, written out by hand
// rather than taken from the renderer's own lists.
inline constexpr std::array<std::string_view, 2> base_commands{
    "vkCreateInstance",
    "vkEnumerateInstanceExtensionProperties",
};

inline constexpr std::array<std::string_view, 13> instance_commands{
    "vkDestroyInstance",
    "vkEnumeratePhysicalDevices",
    "vkGetDeviceProcAddr",
    "vkGetPhysicalDeviceProperties",
    "vkGetPhysicalDeviceQueueFamilyProperties",
    "vkGetPhysicalDeviceMemoryProperties",
    "vkCreateDevice",
    "vkEnumerateDeviceExtensionProperties",
    "vkDestroySurfaceKHR",
    "vkGetPhysicalDeviceSurfaceSupportKHR",
    "vkGetPhysicalDeviceSurfaceCapabilitiesKHR",
    "vkGetPhysicalDeviceSurfaceFormatsKHR",
    "vkGetPhysicalDeviceSurfacePresentModesKHR",
};

inline constexpr std::array<std::string_view, 61> device_commands{
    "vkDestroyDevice",
    "vkGetDeviceQueue",
    "vkQueueSubmit",
    "vkQueueWaitIdle",
    "vkDeviceWaitIdle",
    "vkAllocateMemory",
    "vkFreeMemory",
    "vkMapMemory",
    "vkUnmapMemory",
    "vkGetBufferMemoryRequirements",
    "vkBindBufferMemory",
    "vkCreateFence",
    "vkDestroyFence",
    "vkResetFences",
    "vkWaitForFences",
    "vkCreateSemaphore",
    "vkDestroySemaphore",
    "vkCreateBuffer",
    "vkDestroyBuffer",
    "vkCreateImageView",
    "vkDestroyImageView",
    "vkCreateShaderModule",
    "vkDestroyShaderModule",
    "vkCreateGraphicsPipelines",
    "vkDestroyPipeline",
    "vkCreatePipelineLayout",
    "vkDestroyPipelineLayout",
    "vkCreateDescriptorSetLayout",
    "vkDestroyDescriptorSetLayout",
    "vkCreateDescriptorPool",
    "vkDestroyDescriptorPool",
    "vkAllocateDescriptorSets",
    "vkUpdateDescriptorSets",
    "vkCreateFramebuffer",
    "vkDestroyFramebuffer",
    "vkCreateRenderPass",
    "vkDestroyRenderPass",
    "vkCreateCommandPool",
    "vkDestroyCommandPool",
    "vkAllocateCommandBuffers",
    "vkFreeCommandBuffers",
    "vkBeginCommandBuffer",
    "vkEndCommandBuffer",
    "vkResetCommandBuffer",
    "vkCmdBindPipeline",
    "vkCmdSetViewport",
    "vkCmdSetScissor",
    "vkCmdBindDescriptorSets",
    "vkCmdBindVertexBuffers",
    "vkCmdDraw",
    "vkCmdCopyBuffer",
    "vkCmdPipelineBarrier",
    "vkCmdBeginRenderPass",
    "vkCmdEndRenderPass",
    "vkCreateSwapchainKHR",
    "vkDestroySwapchainKHR",
    "vkGetSwapchainImagesKHR",
    "vkAcquireNextImageKHR",
    "vkQueuePresentKHR",
    "vkCmdBeginRenderingKHR",
    "vkCmdEndRenderingKHR",
};

struct QueueFamily {
    VkQueueFlags flags;
    bool presents;
};

struct PhysicalDevice {
    // Up to 256 bytes; a name of exactly 256 fills the field with no NUL.
    std::string name = "Fake GPU";
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    std::vector<std::string> extensions{"VK_KHR_swapchain", "VK_KHR_dynamic_rendering"};
    std::uint32_t format_count = 2;
    std::uint32_t present_mode_count = 1;
    std::vector<QueueFamily> queue_families{{VK_QUEUE_GRAPHICS_BIT, true}};
    // Results by query: "formats", "present_modes", "support", "extensions/count", "extensions/fill".
    std::map<std::string, VkResult> results{};
};

struct InstanceRequest {
    VkStructureType type;
    const void* next;
    VkInstanceCreateFlags flags;
    VkStructureType application_info_type;
    const void* application_info_next;
    std::string application_name;
    std::string engine_name;
    std::uint32_t application_version;
    std::uint32_t engine_version;
    std::uint32_t api_version;
    std::uint32_t layer_count;
    std::vector<std::string> extensions;
};

struct QueueRequest {
    VkStructureType type;
    const void* next;
    VkDeviceQueueCreateFlags flags;
    std::uint32_t family;
    std::uint32_t count;
    float priority;
};

struct DeviceRequest {
    std::size_t physical_device;
    VkDeviceCreateFlags flags;
    std::vector<QueueRequest> queues;
    std::vector<std::string> extensions;
    std::uint32_t layer_count;
    bool core_features;
    // The sType of each record chained to the create info, and the dynamic-rendering switch.
    std::vector<VkStructureType> chain;
    VkBool32 dynamic_rendering;
};

struct Driver {
    // GLFW: the required instance extensions (absent: GLFW gives no array),
    // its latest error's description, and the result of each surface creation.
    std::optional<std::vector<const char*>> glfw_extensions{
        {"VK_KHR_surface", "VK_KHR_xcb_surface", "VK_KHR_xlib_surface"}};
    const char* glfw_error_description = nullptr;
    std::vector<VkResult> surface_results;

    // The loader and the GPUs.
    std::vector<std::string> instance_extensions{"VK_KHR_surface", "VK_KHR_xcb_surface", "VK_KHR_xlib_surface"};
    std::vector<PhysicalDevice> devices{PhysicalDevice{}};
    // An entry point that no lookup finds.
    std::string missing;
    // Results by call: "vkCreateInstance", "vkCreateDevice", "vkQueueWaitIdle",
    // "vkEnumerateInstanceExtensionProperties/count" and "/fill",
    // "vkEnumeratePhysicalDevices/count" and "/fill".
    std::map<std::string, VkResult> results;

    // What happened.
    std::vector<std::string> events;
    std::vector<std::string> base_lookups;
    std::vector<std::string> instance_lookups;
    std::vector<std::string> device_lookups;
    std::set<std::string> live;
    std::optional<InstanceRequest> instance_request;
    std::optional<DeviceRequest> device_request;
    std::uint32_t surfaces_made = 0;
};

Driver& driver();
void reset();

// The seam that points the renderer at this driver.
GlfwVulkan glfw();

VkInstance instance();
VkPhysicalDevice physicalDevice(std::size_t index);
VkDevice device();
VkSurfaceKHR surface(std::uint32_t number);
VkQueue queue(std::uint32_t family);
VkSwapchainKHR swapchain(std::uint32_t number);
VkImageView view(std::uint32_t number);
VkImage image(std::uint32_t number);

// The instance table of this driver, as the context would load it.
InstanceDispatchTable instanceTable();

// The events that begin with `prefix`.
std::vector<std::string> eventsStartingWith(std::string_view prefix);

// An allocator over a leak-checking general-purpose one that logs every
// returned block ("free <bytes>") and can refuse one allocation by its number.
class TestAllocator {
public:
    Allocator allocator() { return {this, &vtable}; }
    // True when a block is still live (each is reported on stderr).
    bool leaked() { return gpa_.deinit(); }
    std::size_t live() { return gpa_.liveCount(); }

    std::optional<std::size_t> refuse_allocation;
    std::size_t allocations = 0;

private:
    static void* allocate(void* state, std::size_t length, std::size_t alignment);
    static bool resize(void* state, void* block, std::size_t length, std::size_t alignment, std::size_t new_length);
    static void free(void* state, void* block, std::size_t length, std::size_t alignment);
    static const AllocatorVTable vtable;

    GeneralPurposeAllocator gpa_;
};

// Every test starts with a fresh driver and ends with no live block.
class FakeVulkanTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { EXPECT_FALSE(memory.leaked()) << "a temporary list was not returned"; }

    Driver& vk() { return driver(); }
    Allocator allocator() { return memory.allocator(); }

    TestAllocator memory;
};

} // namespace ostrel::fake
