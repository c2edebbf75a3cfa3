#include "core/console.hpp"
#include "core/messages.hpp"
#include "renderer/renderer.hpp"
#include "renderer/vk_outcomes.hpp"

namespace ostrel {

std::uint32_t framesInFlight = 0;
std::uint32_t currentFrame = 0;
std::array<VkSemaphore, max_frames_in_flight> imageAvailableSemaphores{};
std::array<VkFence, max_frames_in_flight> inFlightFences{};
List<VkSemaphore> renderFinishedSemaphores;

namespace {

// One list for the semaphores and the fence alike: the two commands name the same failures.
constexpr const auto& create_sync_object_outcomes = vk_outcomes::create_semaphore;
static_assert(create_sync_object_outcomes == vk_outcomes::create_fence);

constexpr VkSemaphoreCreateInfo semaphore_info{
    .sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO,
    .pNext = nullptr,
    .flags = 0,
};
constexpr VkFenceCreateInfo fence_info{
    .sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO,
    .pNext = nullptr,
    .flags = VK_FENCE_CREATE_SIGNALED_BIT,
};

// The two objects of a slot, in the order they are made.
enum class SlotObject : std::uint32_t { ImageAvailable, InFlight };
constexpr std::uint32_t objects_per_slot = 2;

void destroySlotObject(const Renderer& renderer, std::uint32_t slot, SlotObject object) {
    const DeviceDispatchTable& vk = renderer.context.device_dispatch;
    const VkDevice device = renderer.context.device;
    switch (object) {
    case SlotObject::ImageAvailable:
        vk.vkDestroySemaphore(device, imageAvailableSemaphores[slot], nullptr);
        imageAvailableSemaphores[slot] = VK_NULL_HANDLE;
        break;
    case SlotObject::InFlight:
        vk.vkDestroyFence(device, inFlightFences[slot], nullptr);
        inFlightFences[slot] = VK_NULL_HANDLE;
        break;
    }
}

VkResult createSlotObject(const Renderer& renderer, std::uint32_t slot, SlotObject object) {
    const DeviceDispatchTable& vk = renderer.context.device_dispatch;
    const VkDevice device = renderer.context.device;
    // A handle is stored only once its creation has succeeded.
    VkSemaphore semaphore = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    VkResult result = VK_SUCCESS;
    switch (object) {
    case SlotObject::ImageAvailable:
        result = vk.vkCreateSemaphore(device, &semaphore_info, nullptr, &semaphore);
        if (result == VK_SUCCESS) imageAvailableSemaphores[slot] = semaphore;
        break;
    case SlotObject::InFlight:
        result = vk.vkCreateFence(device, &fence_info, nullptr, &fence);
        if (result == VK_SUCCESS) inFlightFences[slot] = fence;
        break;
    }
    return result;
}

// The first `made` slot objects, in creation order, destroyed newest first.
void undoSlotObjects(const Renderer& renderer, std::uint32_t made) {
    for (std::uint32_t undone = made; undone-- > 0;) {
        destroySlotObject(renderer, undone / objects_per_slot, static_cast<SlotObject>(undone % objects_per_slot));
    }
}

// The slot objects in creation order. A failure prints the line first, then
// destroys what this call made, newest first.
Result<void> createSlotObjects(const Renderer& renderer) {
    const std::uint32_t objects = framesInFlight * objects_per_slot;
    for (std::uint32_t made = 0; made < objects; ++made) {
        const std::uint32_t slot = made / objects_per_slot;
        const auto object = static_cast<SlotObject>(made % objects_per_slot);
        if (auto created = mapVkResult(createSlotObject(renderer, slot, object), create_sync_object_outcomes);
            !created) {
            messages::printFailedToCreateSyncObjects();
            undoSlotObjects(renderer, made);
            return std::unexpected(created.error());
        }
    }
    return {};
}

// Destroys the first `made` render-finished semaphores, newest first or in
// image order; the list keeps its length and storage, with null entries.
void destroyRenderFinished(const Renderer& renderer, std::size_t made, bool newest_first) {
    const DeviceDispatchTable& vk = renderer.context.device_dispatch;
    for (std::size_t i = 0; i < made; ++i) {
        const std::size_t image = newest_first ? made - 1 - i : i;
        vk.vkDestroySemaphore(renderer.context.device, renderFinishedSemaphores[image], nullptr);
        renderFinishedSemaphores[image] = VK_NULL_HANDLE;
    }
}

// One render-finished semaphore per swapchain image, into the list, which
// holds no live semaphore when this is called. On failure the line is
// printed first; then every semaphore this call made is destroyed and the
// list is left empty, its storage returned.
Result<void> createRenderFinished(const Renderer& renderer) {
    const std::size_t images = renderer.swapchain_images.size();
    renderFinishedSemaphores.clear();
    if (auto room = renderFinishedSemaphores.resize(images); !room) {
        messages::printFailedToCreateSyncObjects();
        renderFinishedSemaphores.deinit();
        return room;
    }
    const DeviceDispatchTable& vk = renderer.context.device_dispatch;
    for (std::size_t image = 0; image < images; ++image) {
        VkSemaphore semaphore = VK_NULL_HANDLE;
        if (auto created =
                mapVkResult(vk.vkCreateSemaphore(renderer.context.device, &semaphore_info, nullptr, &semaphore),
                            create_sync_object_outcomes);
            !created) {
            messages::printFailedToCreateSyncObjects();
            destroyRenderFinished(renderer, image, true);
            renderFinishedSemaphores.deinit();
            return std::unexpected(created.error());
        }
        renderFinishedSemaphores[image] = semaphore;
    }
    return {};
}

} // namespace

Result<void> createSyncObjects(const Renderer& renderer, Allocator allocator) {
    check(framesInFlight <= max_frames_in_flight, "more frame slots in use than there are");
    renderFinishedSemaphores = List<VkSemaphore>(allocator);
    if (auto made = createSlotObjects(renderer); !made) return made;
    if (auto made = createRenderFinished(renderer); !made) {
        undoSlotObjects(renderer, framesInFlight * objects_per_slot);
        return made;
    }
    return {};
}

Result<void> matchRenderFinishedSemaphores(const Renderer& renderer) {
    const std::size_t live = renderFinishedSemaphores.size();
    if (live == 0 || live == renderer.swapchain_images.size()) return {};
    // Nothing waits on them any more: the device is idle, and the swapchain
    // whose presentations waited on them is destroyed.
    destroyRenderFinished(renderer, live, false);
    return createRenderFinished(renderer);
}

void destroySyncObjects(const Renderer& renderer) {
    check(framesInFlight <= max_frames_in_flight, "more frame slots in use than there are");
    for (std::uint32_t slot = 0; slot < framesInFlight; ++slot) {
        destroySlotObject(renderer, slot, SlotObject::ImageAvailable);
        destroySlotObject(renderer, slot, SlotObject::InFlight);
    }
    destroyRenderFinished(renderer, renderFinishedSemaphores.size(), false);
    renderFinishedSemaphores.deinit();
}

} // namespace ostrel
