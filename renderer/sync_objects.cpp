#include "core/console.hpp"
#include "core/messages.hpp"
#include "renderer/renderer.hpp"
#include "renderer/vk_outcomes.hpp"

namespace ostrel {

std::uint32_t framesInFlight = 0;
std::uint32_t currentFrame = 0;
std::array<VkSemaphore, max_frames_in_flight> imageAvailableSemaphores{};
std::array<VkSemaphore, max_frames_in_flight> renderFinishedSemaphores{};
std::array<VkFence, max_frames_in_flight> inFlightFences{};

namespace {

// One list for the semaphores and the fence alike: the two commands name the same failures.
constexpr const auto& create_sync_object_outcomes = vk_outcomes::create_semaphore;
static_assert(create_sync_object_outcomes == vk_outcomes::create_fence);

// The three objects of a slot, in the order they are made.
enum class SlotObject : std::uint32_t { ImageAvailable, RenderFinished, InFlight };
constexpr std::uint32_t objects_per_slot = 3;

void destroySlotObject(const Renderer& renderer, std::uint32_t slot, SlotObject object) {
    const DeviceDispatchTable& vk = renderer.context.device_dispatch;
    const VkDevice device = renderer.context.device;
    switch (object) {
    case SlotObject::ImageAvailable:
        vk.vkDestroySemaphore(device, imageAvailableSemaphores[slot], nullptr);
        imageAvailableSemaphores[slot] = VK_NULL_HANDLE;
        break;
    case SlotObject::RenderFinished:
        vk.vkDestroySemaphore(device, renderFinishedSemaphores[slot], nullptr);
        renderFinishedSemaphores[slot] = VK_NULL_HANDLE;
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
    const VkSemaphoreCreateInfo semaphore_info{
        .sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
    };
    const VkFenceCreateInfo fence_info{
        .sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO,
        .pNext = nullptr,
        .flags = VK_FENCE_CREATE_SIGNALED_BIT,
    };
    // A handle is stored only once its creation has succeeded.
    VkSemaphore semaphore = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    VkResult result = VK_SUCCESS;
    switch (object) {
    case SlotObject::ImageAvailable:
        result = vk.vkCreateSemaphore(device, &semaphore_info, nullptr, &semaphore);
        if (result == VK_SUCCESS) imageAvailableSemaphores[slot] = semaphore;
        break;
    case SlotObject::RenderFinished:
        result = vk.vkCreateSemaphore(device, &semaphore_info, nullptr, &semaphore);
        if (result == VK_SUCCESS) renderFinishedSemaphores[slot] = semaphore;
        break;
    case SlotObject::InFlight:
        result = vk.vkCreateFence(device, &fence_info, nullptr, &fence);
        if (result == VK_SUCCESS) inFlightFences[slot] = fence;
        break;
    }
    return result;
}

} // namespace

Result<void> createSyncObjects(const Renderer& renderer) {
    check(framesInFlight <= max_frames_in_flight, "more frame slots in use than there are");
    const std::uint32_t objects = framesInFlight * objects_per_slot;
    for (std::uint32_t made = 0; made < objects; ++made) {
        const std::uint32_t slot = made / objects_per_slot;
        const auto object = static_cast<SlotObject>(made % objects_per_slot);
        if (auto created = mapVkResult(createSlotObject(renderer, slot, object), create_sync_object_outcomes);
            !created) {
            messages::printFailedToCreateSyncObjects();
            for (std::uint32_t undone = made; undone-- > 0;) {
                destroySlotObject(renderer, undone / objects_per_slot,
                                  static_cast<SlotObject>(undone % objects_per_slot));
            }
            return std::unexpected(created.error());
        }
    }
    return {};
}

void destroySyncObjects(const Renderer& renderer) {
    check(framesInFlight <= max_frames_in_flight, "more frame slots in use than there are");
    for (std::uint32_t slot = 0; slot < framesInFlight; ++slot) {
        destroySlotObject(renderer, slot, SlotObject::ImageAvailable);
        destroySlotObject(renderer, slot, SlotObject::RenderFinished);
        destroySlotObject(renderer, slot, SlotObject::InFlight);
    }
}

} // namespace ostrel
