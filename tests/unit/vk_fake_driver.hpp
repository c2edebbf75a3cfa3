#pragma once

// A Vulkan driver and GLFW of our own making, for the renderer's unit tests.
// It hands out the entry points the renderer looks up, answers the queries
// from a configurable list of GPUs, injects results, and writes what happens
// (objects made and destroyed, the queries whose order matters, temporary
// lists returned to the allocator) to one event log, so a test can check the
// order of releases across Vulkan and the allocator alike.

#include "core/general_purpose_allocator.hpp"
#include "renderer/renderer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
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
    std::vector<VkSurfaceFormatKHR> formats{2, {VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    std::vector<VkPresentModeKHR> present_modes{VK_PRESENT_MODE_FIFO_KHR};
    std::vector<QueueFamily> queue_families{{VK_QUEUE_GRAPHICS_BIT, true}};
    // The property flags of each memory type.
    std::vector<VkMemoryPropertyFlags> memory_types{
        VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
        VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
            VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
    };
    VkDeviceSize min_uniform_buffer_offset_alignment = 64;
    // Results by query: "capabilities", "formats", "present_modes", "support",
    // "extensions/count", "extensions/fill"; "formats/count" and the like
    // narrow a list query to one of its two calls.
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

struct SwapchainRequest {
    VkSwapchainCreateInfoKHR info;
    // The family array as passed, whatever the count says (null: none passed).
    std::optional<std::array<std::uint32_t, 2>> families;
};

struct BufferRequest {
    VkBufferCreateFlags flags;
    VkDeviceSize size;
    VkBufferUsageFlags usage;
    VkSharingMode sharing_mode;
    std::uint32_t family_count;
};

struct DescriptorWrite {
    VkStructureType type;
    const void* next;
    std::string set;
    std::uint32_t binding;
    std::uint32_t array_element;
    std::uint32_t count;
    VkDescriptorType descriptor_type;
    std::string buffer;
    VkDeviceSize offset;
    VkDeviceSize range;
};

struct ShaderModuleRequest {
    VkStructureType type;
    const void* next;
    VkShaderModuleCreateFlags flags;
    std::size_t code_size;
    const std::uint32_t* code;
};

struct ShaderStageRequest {
    VkStructureType type;
    const void* next;
    VkPipelineShaderStageCreateFlags flags;
    VkShaderStageFlagBits stage;
    std::string module;
    std::string entry_point;
    const VkSpecializationInfo* specialization;
};

// A graphics pipeline's create info as it stood during the call: the records
// it points at are copied, and each pointer is kept only to tell null from not.
struct PipelineRequest {
    VkPipelineCache cache;
    std::uint32_t create_info_count;
    VkGraphicsPipelineCreateInfo info;
    std::vector<ShaderStageRequest> stages;
    std::optional<VkPipelineVertexInputStateCreateInfo> vertex_input;
    std::vector<VkVertexInputBindingDescription> vertex_bindings;
    std::vector<VkVertexInputAttributeDescription> vertex_attributes;
    std::optional<VkPipelineInputAssemblyStateCreateInfo> input_assembly;
    std::optional<VkPipelineViewportStateCreateInfo> viewport;
    std::optional<VkPipelineRasterizationStateCreateInfo> rasterization;
    std::optional<VkPipelineMultisampleStateCreateInfo> multisample;
    std::optional<VkPipelineColorBlendStateCreateInfo> color_blend;
    std::vector<VkPipelineColorBlendAttachmentState> blend_attachments;
    std::optional<VkPipelineDynamicStateCreateInfo> dynamic;
    std::vector<VkDynamicState> dynamic_states;
    // The first record chained to the create info, if it is the rendering info.
    std::optional<VkPipelineRenderingCreateInfo> rendering;
    std::vector<VkFormat> color_formats;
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
    // "vkEnumeratePhysicalDevices/count" and "/fill",
    // "vkGetSwapchainImagesKHR/count" and "/fill", and every device command
    // that makes an object or can fail, by its own name.
    std::map<std::string, VkResult> results;
    // The result of one numbered call (from 0) of a command, ahead of `results`.
    std::map<std::string, std::map<std::uint32_t, VkResult>> results_by_call;

    // The window surface as every GPU reports it, and the window.
    VkSurfaceCapabilitiesKHR capabilities{
        .minImageCount = 2,
        .maxImageCount = 8,
        .currentExtent = {1920, 1080},
        .minImageExtent = {1, 1},
        .maxImageExtent = {4096, 4096},
        .maxImageArrayLayers = 1,
        .supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR,
        .currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR,
        .supportedCompositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR,
        .supportedUsageFlags = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
    };
    // The framebuffer size of each query in turn; the last one stays.
    std::vector<std::pair<int, int>> framebuffer_sizes{{1920, 1080}};
    // The images each new swapchain has.
    std::uint32_t swapchain_image_count = 3;
    // What every buffer needs; a size of 0 stands for the buffer's own size.
    VkMemoryRequirements buffer_requirements{.size = 0, .alignment = 256, .memoryTypeBits = 0b11};

    // Called by each destroy of a live object before its event is logged, so a test
    // can note what else has happened by then (what was printed, say).
    std::function<void()> before_destroy;

    // What happened.
    std::vector<std::string> events;
    std::vector<std::string> base_lookups;
    std::vector<std::string> instance_lookups;
    std::vector<std::string> device_lookups;
    std::set<std::string> live;
    std::optional<InstanceRequest> instance_request;
    std::optional<DeviceRequest> device_request;
    std::uint32_t surfaces_made = 0;
    std::map<std::string, std::uint32_t> calls;
    // Objects made so far, by kind; each kind is numbered from 1.
    std::map<std::string, std::uint32_t> made_count;
    std::vector<SwapchainRequest> swapchain_requests;
    std::vector<VkImageViewCreateInfo> view_requests;
    std::vector<VkFenceCreateFlags> fence_flags;
    std::vector<VkSemaphoreCreateFlags> semaphore_flags;
    std::vector<VkCommandPoolCreateInfo> command_pool_requests;
    std::vector<VkCommandBufferAllocateInfo> command_buffer_requests;
    std::vector<BufferRequest> buffer_requests;
    std::vector<VkMemoryAllocateInfo> memory_requests;
    std::vector<VkDescriptorSetLayoutBinding> set_layout_bindings;
    std::vector<VkDescriptorSetLayoutCreateInfo> set_layout_requests;
    std::vector<VkPipelineLayoutCreateInfo> pipeline_layout_requests;
    // The set layouts each pipeline layout was made with.
    std::vector<std::vector<std::string>> pipeline_layout_sets;
    std::vector<VkDescriptorPoolCreateInfo> descriptor_pool_requests;
    std::vector<std::vector<VkDescriptorPoolSize>> descriptor_pool_sizes;
    std::vector<std::vector<std::string>> descriptor_set_layouts_allocated;
    std::vector<DescriptorWrite> descriptor_writes;
    // The bytes behind each mapped memory object, by its name.
    std::map<std::string, std::vector<unsigned char>> memory_contents;
    std::vector<ShaderModuleRequest> shader_module_requests;
    std::vector<PipelineRequest> pipeline_requests;
};

Driver& driver();
void reset();

// The seams that point the renderer at this driver.
GlfwVulkan glfw();
GlfwWindowEvents windowEvents();

VkInstance instance();
VkPhysicalDevice physicalDevice(std::size_t index);
VkDevice device();
VkSurfaceKHR surface(std::uint32_t number);
VkQueue queue(std::uint32_t family);
VkSwapchainKHR swapchain(std::uint32_t number);
VkImageView view(std::uint32_t number);
VkImage image(std::uint32_t number);
// Image i of the swapchain made as number `swapchain_number`.
VkImage swapchainImage(std::uint32_t swapchain_number, std::uint32_t i);
VkBuffer buffer(std::uint32_t number);

// The name the fake gives a handle it made ("semaphore#2", "buffer#1", ...).
std::string nameOf(VkSemaphore handle);
std::string nameOf(VkFence handle);
std::string nameOf(VkDescriptorSet handle);
std::string nameOf(VkDescriptorSetLayout handle);
std::string nameOf(VkCommandBuffer handle);
std::string nameOf(VkImageView handle);
std::string nameOf(VkImage handle);
std::string nameOf(VkBuffer handle);
std::string nameOf(VkShaderModule handle);
std::string nameOf(VkPipeline handle);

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

// A Renderer set up on the fake driver (its "Using device" line swallowed),
// with the frame-slot state at its program-start values. After the test the
// record is torn down and given back; by then the test must have released
// everything it made on the device, which the live objects show.
class FakeRendererTest : public FakeVulkanTest {
protected:
    void SetUp() override;
    void TearDown() override;

    Renderer& renderer() { return *record_; }

private:
    Renderer* record_ = nullptr;
};

} // namespace ostrel::fake
