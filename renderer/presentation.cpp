#include "renderer/presentation.hpp"

#include "renderer/vk_result.hpp"
#include "core/messages.hpp"

namespace ostrel {

namespace {

constexpr VkOutcomes surface_support_outcomes{
    {VK_SUCCESS}, {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::SurfaceLostKHR}};

} // namespace

Result<void> checkGraphicsPresentation(const Renderer& renderer) {
    const GraphicsContext& context = renderer.context;
    VkBool32 supported = VK_FALSE;
    if (auto asked = mapVkResult(
            context.instance_dispatch.vkGetPhysicalDeviceSurfaceSupportKHR(
                context.physical_device, context.graphics_queue.family, renderer.swapchain_surface, &supported),
            surface_support_outcomes);
        !asked) {
        return std::unexpected(asked.error());
    }
    if (supported != VK_TRUE) {
        messages::printGraphicsQueueCannotPresent();
        return fail(Error::NoSuitableDevice);
    }
    return {};
}

} // namespace ostrel
