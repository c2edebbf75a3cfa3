/*
 * Creates the swapchain for the Renderer's surface and fills the record's image list.
 * createSwapchain queries the surface's capabilities, formats and present modes. It picks format,
 * present mode, extent and image count with the choose functions and finds the graphics and
 * present families. It then creates the swapchain and reads its images. Failed queries and list
 * growth are printed and turned into the renderer's own errors through reportRendererFailure.
 * ScopeExit guards or releaseSupportDetails free the temporary lists.
 */
#include "renderer/renderer.hpp"
#include "renderer/renderer_error.hpp"
#include "renderer/scope_exit.hpp"
#include "renderer/vk_list.hpp"
#include "renderer/vk_outcomes.hpp"

#include <algorithm>
#include <array>

namespace ostrel {

namespace {

// Every failure these commands name has a line and an error of the renderer's own.
static_assert(reportable(vk_outcomes::get_physical_device_surface_capabilities) &&
              reportable(vk_outcomes::get_physical_device_surface_support) &&
              reportable(vk_outcomes::get_physical_device_surface_formats) &&
              reportable(vk_outcomes::get_physical_device_surface_present_modes) &&
              reportable(vk_outcomes::create_swapchain) && reportable(vk_outcomes::get_swapchain_images));

// Marks a surface whose extent follows the swapchain's.
constexpr std::uint32_t extent_left_to_the_application = 0xFFFFFFFF;

// Frees both lists' storage; the capabilities are a plain struct with nothing to free.
void releaseSupportDetails(SwapchainSupportDetails& details) {
    details.formats.deinit();
    details.present_modes.deinit();
}

} // namespace

namespace {

// A recreation's wait for window events is bounded: when the resize that
// caused it has already been handled, no further event may ever come, and an
// unbounded wait would stop the picture (and the end-of-track check) until the
// user touched something. A minimised window is polled at this pace instead.
void waitEventsBriefly() {
    // About 16.7 milliseconds, one frame at 60 Hz; glfwWaitEventsTimeout returns on the first
    // event or when this runs out.
    constexpr double longest_wait_seconds = 1.0 / 60.0;
    glfwWaitEventsTimeout(longest_wait_seconds);
}

} // namespace

GlfwWindowEvents glfwWindowEvents() {
    return {
        .get_framebuffer_size = &glfwGetFramebufferSize,
        .wait_events = &waitEventsBriefly,
    };
}

Result<SwapchainSupportDetails> querySwapchainSupport(const Renderer& renderer, Allocator allocator) {
    const InstanceDispatchTable& vk = renderer.context.instance_dispatch;
    const VkPhysicalDevice gpu = renderer.context.physical_device;
    const VkSurfaceKHR surface = renderer.swapchain_surface;

    // Both lists start empty and bound to the caller's allocator; on success the caller owns them.
    SwapchainSupportDetails details{List<VkSurfaceFormatKHR>(allocator), List<VkPresentModeKHR>(allocator), {}};
    if (auto asked = mapVkResult(vk.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu, surface, &details.capabilities),
                                 vk_outcomes::get_physical_device_surface_capabilities);
        !asked) {
        return reportRendererFailure(asked.error());
    }

    auto listed = readVkList(details.formats, vk_outcomes::get_physical_device_surface_formats,
                             [&](std::uint32_t* count, VkSurfaceFormatKHR* formats) {
                                 return vk.vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface, count, formats);
                             });
    // Present modes are read only after the formats succeeded, so a single error reaches the check
    // below.
    if (listed) {
        listed = readVkList(details.present_modes, vk_outcomes::get_physical_device_surface_present_modes,
                            [&](std::uint32_t* count, VkPresentModeKHR* modes) {
                                return vk.vkGetPhysicalDeviceSurfacePresentModesKHR(gpu, surface, count, modes);
                            });
    }
    if (!listed) {
        // The failure is reported first, then both lists are freed, whichever of the two reads
        // failed.
        const auto reported = reportRendererFailure(listed.error());
        releaseSupportDetails(details);
        return reported;
    }
    return details;
}

VkSurfaceFormatKHR chooseSwapSurfaceFormat(std::span<const VkSurfaceFormatKHR> formats) {
    const auto preferred = std::ranges::find_if(formats, [](const VkSurfaceFormatKHR& offered) {
        return offered.format == preferred_surface_format.format &&
               offered.colorSpace == preferred_surface_format.colorSpace;
    });
    // An offer matching preferred_surface_format in both format and colour space wins; otherwise
    // the first offer, and for an empty list preferred_surface_format itself.
    if (preferred != formats.end()) return *preferred;
    return formats.empty() ? preferred_surface_format : formats.front();
}

VkPresentModeKHR chooseSwapPresentMode(std::span<const VkPresentModeKHR> present_modes) {
    // Mailbox when offered; otherwise FIFO, which Vulkan requires every surface to support.
    if (std::ranges::find(present_modes, VK_PRESENT_MODE_MAILBOX_KHR) != present_modes.end()) {
        return VK_PRESENT_MODE_MAILBOX_KHR;
    }
    return VK_PRESENT_MODE_FIFO_KHR;
}

VkExtent2D chooseSwapExtent(const Renderer& renderer, const VkSurfaceCapabilitiesKHR& capabilities,
                            const GlfwWindowEvents& glfw) {
    // A definite current extent is used as is; only the marker value leaves the size to the
    // window.
    if (capabilities.currentExtent.width != extent_left_to_the_application) return capabilities.currentExtent;

    int width = 0;
    int height = 0;
    glfw.get_framebuffer_size(renderer.window, &width, &height);
    const auto within = [](int size, std::uint32_t least, std::uint32_t most) {
        // Negative sizes become 0, then each side is clamped to the surface's limits: with minimum
        // 1 and maximum 4096, a 1920 by 1080 framebuffer stays 1920 by 1080, and a width of -3
        // becomes 0 and then 1.
        return std::min(most, std::max(least, static_cast<std::uint32_t>(std::max(size, 0))));
    };
    return {within(width, capabilities.minImageExtent.width, capabilities.maxImageExtent.width),
            within(height, capabilities.minImageExtent.height, capabilities.maxImageExtent.height)};
}

// One image above the minimum, capped at the maximum when there is one: minimum 2, maximum 3 gives
// 3; minimum 3, maximum 3 gives 3; a maximum of 0 means no cap, so minimum 2 gives 3.
std::uint32_t chooseSwapImageCount(const VkSurfaceCapabilitiesKHR& capabilities) {
    const std::uint32_t count = capabilities.minImageCount + 1;
    if (capabilities.maxImageCount != 0 && count > capabilities.maxImageCount) return capabilities.maxImageCount;
    return count;
}

Result<QueueFamilyIndices> findSwapchainQueueFamilies(const Renderer& renderer, Allocator allocator) {
    const InstanceDispatchTable& vk = renderer.context.instance_dispatch;
    const VkPhysicalDevice gpu = renderer.context.physical_device;

    List<VkQueueFamilyProperties> families(allocator);
    // The guard frees the family list on every return below.
    const ScopeExit release_families([&] { families.deinit(); });
    if (auto listed = readVkList(families,
                                 [&](std::uint32_t* count, VkQueueFamilyProperties* properties) {
                                     vk.vkGetPhysicalDeviceQueueFamilyProperties(gpu, count, properties);
                                 });
        !listed) {
        return reportRendererFailure(listed.error());
    }

    QueueFamilyIndices indices{0, 0};
    bool graphics_found = false;
    bool present_found = false;
    // Each family with the graphics bit overwrites graphics_family and each presenting one
    // overwrites present_family, until both have been seen: with family 0 graphics-only and family
    // 1 graphics and present, the loop stops at 1 with both indices 1.
    for (std::uint32_t family = 0; family < families.size(); ++family) {
        if ((families[family].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0) {
            indices.graphics_family = family;
            graphics_found = true;
        }
        VkBool32 presents = VK_FALSE;
        if (auto asked =
                mapVkResult(vk.vkGetPhysicalDeviceSurfaceSupportKHR(gpu, family, renderer.swapchain_surface, &presents),
                            vk_outcomes::get_physical_device_surface_support);
            !asked) {
            return reportRendererFailure(asked.error());
        }
        if (presents == VK_TRUE) {
            indices.present_family = family;
            present_found = true;
        }
        if (graphics_found && present_found) break;
    }
    return indices;
}

Result<void> createSwapchain(Renderer& renderer, Allocator allocator, const GlfwWindowEvents& glfw) {
    const DeviceDispatchTable& vk = renderer.context.device_dispatch;
    const VkDevice device = renderer.context.device;

    auto support = querySwapchainSupport(renderer, allocator);
    if (!support) return std::unexpected(support.error());
    // Guards run in reverse: the image array goes before the support lists.
    const ScopeExit release_support([&] { releaseSupportDetails(*support); });

    const VkSurfaceFormatKHR surface_format = chooseSwapSurfaceFormat(support->formats.items());
    const VkPresentModeKHR present_mode = chooseSwapPresentMode(support->present_modes.items());
    const VkExtent2D extent = chooseSwapExtent(renderer, support->capabilities, glfw);
    const std::uint32_t requested_images = chooseSwapImageCount(support->capabilities);

    const auto families = findSwapchainQueueFamilies(renderer, allocator);
    if (!families) return std::unexpected(families.error());
    // The present family is recorded before creation, so it is set even when creation fails below.
    renderer.present_family = families->present_family;

    // One family for both uses gives exclusive images; two different families share them
    // concurrently, listing both indices.
    const bool exclusive = families->graphics_family == families->present_family;
    const std::array<std::uint32_t, 2> family_indices{families->graphics_family, families->present_family};
    // The images are only colour attachments, with one layer, the surface's current transform,
    // opaque compositing and clipping of hidden pixels.
    const VkSwapchainCreateInfoKHR create_info{
        .sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR,
        .pNext = nullptr,
        .flags = 0,
        .surface = renderer.swapchain_surface,
        .minImageCount = requested_images,
        .imageFormat = surface_format.format,
        .imageColorSpace = surface_format.colorSpace,
        .imageExtent = extent,
        .imageArrayLayers = 1,
        .imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
        .imageSharingMode = exclusive ? VK_SHARING_MODE_EXCLUSIVE : VK_SHARING_MODE_CONCURRENT,
        .queueFamilyIndexCount = exclusive ? 0u : 2u,
        .pQueueFamilyIndices = family_indices.data(),
        .preTransform = support->capabilities.currentTransform,
        .compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR,
        .presentMode = present_mode,
        .clipped = VK_TRUE,
        // A recreation has destroyed the old swapchain before it gets here.
        .oldSwapchain = VK_NULL_HANDLE,
    };
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    if (auto created = mapVkResult(vk.vkCreateSwapchainKHR(device, &create_info, nullptr, &swapchain),
                                   vk_outcomes::create_swapchain);
        !created) {
        return reportRendererFailure(created.error());
    }
    // The handle is stored at once, so the record names the swapchain even if reading its images
    // fails.
    renderer.swapchain = swapchain;

    // The swapchain may have more images than were asked for; all of them count.
    std::uint32_t image_count = 0;
    // The first call only counts the images, the second fills them.
    if (auto counted = mapVkResult(vk.vkGetSwapchainImagesKHR(device, swapchain, &image_count, nullptr),
                                   vk_outcomes::get_swapchain_images);
        !counted) {
        return reportRendererFailure(counted.error());
    }
    // The previous image list is freed, then storage for image_count entries is reserved before
    // the images are read.
    renderer.swapchain_images.deinit();
    if (auto reserved = renderer.swapchain_images.ensureCapacity(image_count); !reserved) {
        return reportRendererFailure(reserved.error());
    }

    // The images are read into a temporary array that the guard frees; the record's list gets them
    // by append.
    List<VkImage> images(allocator);
    const ScopeExit release_images([&] { images.deinit(); });
    if (auto sized = images.resize(image_count); !sized) return reportRendererFailure(sized.error());
    std::uint32_t filled = image_count;
    if (auto read = mapVkResult(vk.vkGetSwapchainImagesKHR(device, swapchain, &filled, images.data()),
                                vk_outcomes::get_swapchain_images);
        !read) {
        return reportRendererFailure(read.error());
    }
    // Only the entries the second call reports filled are appended, never more than the array
    // holds.
    for (const VkImage image : images.items().first(std::min(filled, image_count))) {
        if (auto appended = renderer.swapchain_images.append(image); !appended) {
            return reportRendererFailure(appended.error());
        }
    }

    // Format and extent are updated only after every step succeeded, so a failed creation leaves
    // the previous values.
    renderer.swapchain_format = surface_format.format;
    renderer.swapchain_extent = extent;
    return {};
}

} // namespace ostrel
