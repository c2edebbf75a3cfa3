#include "renderer/renderer.hpp"
#include "renderer/vk_outcomes.hpp"

namespace ostrel {

Result<void> recreateSwapchain(Renderer& renderer, Allocator allocator, const GlfwWindowEvents& glfw) {
    // A minimised window has no framebuffer to make a swapchain for. The size
    // is read before each wait and tested after it, so even a window of
    // normal size waits for one event.
    int width = 0;
    int height = 0;
    while (width == 0 || height == 0) {
        int queried_width = 0;
        int queried_height = 0;
        glfw.get_framebuffer_size(renderer.window, &queried_width, &queried_height);
        glfw.wait_events();
        width = queried_width;
        height = queried_height;
    }

    // Nothing submitted may still use the old images when they go.
    if (auto idle = mapVkResult(renderer.context.device_dispatch.vkDeviceWaitIdle(renderer.context.device),
                                vk_outcomes::device_wait_idle);
        !idle) {
        return std::unexpected(idle.error());
    }

    cleanupSwapchain(renderer);
    if (auto created = createSwapchain(renderer, allocator, glfw); !created) return created;
    if (auto made = createImageViews(renderer); !made) return made;
    // A frame's render-finished semaphore is its image's: a new image count
    // needs a new set.
    return matchRenderFinishedSemaphores(renderer);
}

} // namespace ostrel
