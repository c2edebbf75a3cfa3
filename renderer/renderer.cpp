#include "renderer/renderer.hpp"

#include "core/messages.hpp"
#include "renderer/vk_outcomes.hpp"

#include <cstring>
#include <memory>
#include <string_view>

namespace ostrel {

namespace {

// The characters before the name's NUL; all of the array when it has none.
std::string_view deviceName(const VkPhysicalDeviceProperties& properties) {
    return {properties.deviceName, strnlen(properties.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE)};
}

} // namespace

Result<void> initRenderer(Renderer& renderer, Allocator allocator, const char* application_name, GLFWwindow* window,
                          const GlfwVulkan& glfw) {
    std::construct_at(&renderer);
    renderer.swapchain_images = List<VkImage>(allocator);
    renderer.swapchain_image_views = List<VkImageView>(allocator);
    renderer.swapchain = VK_NULL_HANDLE;
    renderer.window = window;

    auto context = initGraphicsContext(allocator, application_name, window, glfw);
    if (!context) return std::unexpected(context.error());
    renderer.context = *context;

    messages::printUsingDevice(deviceName(renderer.context.properties));

    if (glfw.create_window_surface(renderer.context.instance, window, nullptr, &renderer.swapchain_surface) !=
        VK_SUCCESS) {
        messages::printFailedToCreateWindowSurface();
        deinitGraphicsContext(renderer.context);
        return fail(Error::failedToCreateSurface);
    }
    return {};
}

void deinitRenderer(Renderer& renderer) {
    GraphicsContext& context = renderer.context;
    // Everything submitted went to the graphics queue, so this covers all work.
    // A failed wait is printed and dropped; it must not pose as the origin of
    // an error that is already on its way out.
    if (const auto failure = vkFailure(context.device_dispatch.vkQueueWaitIdle(context.graphics_queue.handle),
                                       vk_outcomes::queue_wait_idle)) {
        messages::printResultName(*failure);
    }

    renderer.swapchain_images.deinit();
    cleanupSwapchain(renderer);
    renderer.swapchain_image_views.deinit();
    context.instance_dispatch.vkDestroySurfaceKHR(context.instance, renderer.swapchain_surface, nullptr);
    deinitGraphicsContext(context);
}

} // namespace ostrel
