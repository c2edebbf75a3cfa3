#pragma once

// The renderer's one record for the whole run, and its set-up and tear-down.
// The caller owns the record's memory (taken from its Allocator); the record
// owns everything its fields name except the window. This header also brings
// every other operation of the renderer: the swapchain, the frame slots, the
// queue and command records, and the buffers.

#include "core/allocator.hpp"
#include "core/list.hpp"
#include "renderer/buffers.hpp"
#include "renderer/commands.hpp"
#include "renderer/device_selection.hpp"
#include "renderer/dispatch.hpp"
#include "renderer/graphics_context.hpp"
#include "renderer/logical_device.hpp"
#include "renderer/shader_interface.hpp"
#include "renderer/swapchain.hpp"
#include "renderer/sync_objects.hpp"
#include "renderer/vulkan.hpp"

#include <cstdint>

namespace ostrel {

struct Renderer {
    GraphicsContext context;
    // Null from initRenderer until a swapchain is made, and again once it is destroyed.
    VkSwapchainKHR swapchain;
    List<VkImage> swapchain_images;
    List<VkImageView> swapchain_image_views;
    // The Renderer's own surface on the window; every swapchain concern uses it.
    VkSurfaceKHR swapchain_surface;
    GLFWwindow* window;
    // These three mean something only once a swapchain has been made.
    VkFormat swapchain_format;
    VkExtent2D swapchain_extent;
    std::uint32_t present_family;
};

// Fills `renderer` (memory with no meaningful content): the GPU context, the
// "Using device: " line, the Renderer's window surface; both lists empty and
// bound to `allocator`, no swapchain. On failure nothing it made is left and
// the record is not to be torn down.
Result<void> initRenderer(Renderer& renderer, Allocator allocator, const char* application_name, GLFWwindow* window,
                          const GlfwVulkan& glfw = glfwVulkan());

// Waits for the graphics queue (a failed wait is printed and ignored), then
// releases views, swapchain, the Renderer's surface, device, the context
// surface and the instance, in that order, and both lists' storage. Only for
// a record whose initRenderer succeeded and on whose device the caller has
// destroyed everything it made.
void deinitRenderer(Renderer& renderer);

} // namespace ostrel
