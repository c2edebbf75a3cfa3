#pragma once

// The swapchain on the Renderer's window surface: its creation with the
// choices of format, present mode, extent and image count, its image views,
// their clean-up and the recreation that replaces all of them when the
// window changes. Failures are printed and returned as the renderer's own
// errors (renderer_error.hpp).

#include "core/allocator.hpp"
#include "core/list.hpp"
#include "renderer/device_selection.hpp"
#include "renderer/vulkan.hpp"

#include <cstdint>
#include <span>

namespace ostrel {

struct Renderer;

// The GLFW calls of the swapchain code. glfwWindowEvents() gives GLFW's own;
// the unit tests hand in fakes.
struct GlfwWindowEvents {
    void (*get_framebuffer_size)(GLFWwindow* window, int* width, int* height);
    void (*wait_events)();
};

GlfwWindowEvents glfwWindowEvents();

// What the surface offers. Both lists come from the allocator given to
// querySwapchainSupport, and the caller gives them back.
struct SwapchainSupportDetails {
    List<VkSurfaceFormatKHR> formats;
    List<VkPresentModeKHR> present_modes;
    VkSurfaceCapabilitiesKHR capabilities;
};

inline constexpr VkSurfaceFormatKHR preferred_surface_format{VK_FORMAT_B8G8R8A8_SRGB,
                                                             VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};

// Makes the swapchain on `swapchain_surface` and fills the record: first
// `present_family`, then `swapchain` as soon as it exists, then the images,
// and last `swapchain_format` and `swapchain_extent`. A failure leaves what
// was written before it; a swapchain already stored stays for the tear-down.
// Needs a record with no live swapchain.
Result<void> createSwapchain(Renderer& renderer, Allocator allocator,
                             const GlfwWindowEvents& glfw = glfwWindowEvents());

Result<SwapchainSupportDetails> querySwapchainSupport(const Renderer& renderer, Allocator allocator);

// B8G8R8A8_SRGB with sRGB non-linear colour space if offered, else the first
// entry. An empty list (which device selection rules out) gives the preferred
// pair, and the driver has the last word when the swapchain is made.
VkSurfaceFormatKHR chooseSwapSurfaceFormat(std::span<const VkSurfaceFormatKHR> formats);

// MAILBOX if offered, else FIFO, which every surface supports.
VkPresentModeKHR chooseSwapPresentMode(std::span<const VkPresentModeKHR> present_modes);

// The surface's own extent, or the framebuffer's size within the surface's range.
VkExtent2D chooseSwapExtent(const Renderer& renderer, const VkSurfaceCapabilitiesKHR& capabilities,
                            const GlfwWindowEvents& glfw = glfwWindowEvents());

// One image beyond the surface's minimum, within its maximum (0: no maximum).
std::uint32_t chooseSwapImageCount(const VkSurfaceCapabilitiesKHR& capabilities);

// The families that decide the sharing mode: each holds the last qualifying
// family the scan passed before both kinds were found, 0 if none qualified.
Result<QueueFamilyIndices> findSwapchainQueueFamilies(const Renderer& renderer, Allocator allocator);

// One 2D colour view per swapchain image, view i on image i. Views made before
// a failure stay in the list for the next clean-up.
Result<void> createImageViews(Renderer& renderer);

// Destroys every view in list order, then the swapchain, and leaves the record
// saying that none of them is live (no views, null swapchain), so a second
// call destroys nothing twice. The views' storage stays with the list.
void cleanupSwapchain(Renderer& renderer);

// Waits for a framebuffer of non-zero size (always for at least one window
// event), then for the device to go idle, and replaces swapchain, images and
// views; when the image count changes, the render-finished semaphores too
// (one per image). A failed idle wait is returned unprinted and destroys nothing.
Result<void> recreateSwapchain(Renderer& renderer, Allocator allocator,
                               const GlfwWindowEvents& glfw = glfwWindowEvents());

} // namespace ostrel
