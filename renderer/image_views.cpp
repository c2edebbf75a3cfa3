/*
 * Creates one 2D colour view for each swapchain image, in the swapchain format, and keeps them in
 * the renderer's view list. cleanupSwapchain destroys those views and the swapchain, emptying the
 * list and nulling the handle so that a later recreation starts from empty state.
 */
#include "renderer/renderer.hpp"
#include "renderer/renderer_error.hpp"
#include "renderer/vk_outcomes.hpp"

namespace ostrel {

namespace {

// Fails to compile unless reportable accepts the image-view outcome table.
static_assert(reportable(vk_outcomes::create_image_view));

} // namespace

Result<void> createImageViews(Renderer& renderer) {
    const DeviceDispatchTable& vk = renderer.context.device_dispatch;
    List<VkImageView>& views = renderer.swapchain_image_views;

    // In a recreation these are views that the clean-up has destroyed already.
    views.deinit();
    // Reserved for every image up front. An empty image list reserves nothing and yields no views.
    if (auto reserved = views.ensureCapacity(renderer.swapchain_images.size()); !reserved) {
        return reportRendererFailure(reserved.error());
    }

    for (const VkImage image : renderer.swapchain_images) {
        const VkImageViewCreateInfo create_info{
            .sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
            .pNext = nullptr,
            .flags = 0,
            .image = image,
            .viewType = VK_IMAGE_VIEW_TYPE_2D,
            .format = renderer.swapchain_format,
            .components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                           VK_COMPONENT_SWIZZLE_IDENTITY},
            .subresourceRange =
                {
                    .aspectMask = VK_IMAGE_ASPECT_COLOR_BIT,
                    .baseMipLevel = 0,
                    .levelCount = 1,
                    .baseArrayLayer = 0,
                    .layerCount = 1,
                },
        };
        VkImageView view = VK_NULL_HANDLE;
        if (auto created = mapVkResult(vk.vkCreateImageView(renderer.context.device, &create_info, nullptr, &view),
                                       vk_outcomes::create_image_view);
            !created) {
            // Views made before this one stay in the list, so a later cleanupSwapchain still
            // destroys them.
            return reportRendererFailure(created.error());
        }
        // The reservation makes this append infallible; should it fail all the
        // same, no view may be left outside the list.
        if (auto appended = views.append(view); !appended) {
            vk.vkDestroyImageView(renderer.context.device, view, nullptr);
            return reportRendererFailure(appended.error());
        }
    }
    return {};
}

void cleanupSwapchain(Renderer& renderer) {
    const DeviceDispatchTable& vk = renderer.context.device_dispatch;
    for (const VkImageView view : renderer.swapchain_image_views)
        vk.vkDestroyImageView(renderer.context.device, view, nullptr);
    // Emptied after the loop so no later pass sees the destroyed handles.
    renderer.swapchain_image_views.clear();
    // Resetting the handle to VK_NULL_HANDLE lets a second call skip the destroy.
    if (renderer.swapchain != VK_NULL_HANDLE) {
        vk.vkDestroySwapchainKHR(renderer.context.device, renderer.swapchain, nullptr);
        renderer.swapchain = VK_NULL_HANDLE;
    }
}

} // namespace ostrel
