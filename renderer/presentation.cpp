/*
 * Refuses a device whose graphics queue family cannot present to the Renderer's surface, so the
 * frame loop may present on the graphics queue.
 */
#include "renderer/presentation.hpp"

#include "core/messages.hpp"
#include "renderer/vk_outcomes.hpp"

namespace ostrel {

Result<void> checkGraphicsPresentation(const Renderer& renderer) {
    const GraphicsContext& context = renderer.context;
    VkBool32 supported = VK_FALSE;
    if (auto asked = mapVkResult(
            context.instance_dispatch.vkGetPhysicalDeviceSurfaceSupportKHR(
                context.physical_device, context.graphics_queue.family, renderer.swapchain_surface, &supported),
            vk_outcomes::get_physical_device_surface_support);
        !asked) {
        return std::unexpected(asked.error());
    }
    // Anything but VK_TRUE counts as no support; only this case prints its reason.
    if (supported != VK_TRUE) {
        messages::printGraphicsQueueCannotPresent();
        return fail(Error::NoSuitableDevice);
    }
    return {};
}

} // namespace ostrel
