#pragma once

// The frame slots: several frames are prepared at once, each in a slot of
// its own with a semaphore for the acquired image, one for the finished
// rendering and a fence for the host. The slot state lives here, outside the
// Renderer record, as fixed arrays; nothing of it comes from the heap.

#include "renderer/vulkan.hpp"
#include "core/error.hpp"

#include <array>
#include <cstdint>

namespace ostrel {

struct Renderer;

// The length of every per-slot list, and so the most slots there can be.
inline constexpr std::uint32_t max_frames_in_flight = 8;

// The slots in use: set once at start-up, never above max_frames_in_flight,
// and kept when the swapchain is recreated.
extern std::uint32_t framesInFlight;
// The slot of the frame being prepared; always below framesInFlight.
extern std::uint32_t currentFrame;

// Entries below framesInFlight are live between createSyncObjects and
// destroySyncObjects; the others stay null.
extern std::array<VkSemaphore, max_frames_in_flight> imageAvailableSemaphores;
extern std::array<VkSemaphore, max_frames_in_flight> renderFinishedSemaphores;
extern std::array<VkFence, max_frames_in_flight> inFlightFences;

// Per slot, in slot order: the image-available semaphore, the render-finished
// semaphore and the fence, created signalled so each slot's first wait
// returns at once. A failure prints its line, destroys what this call made,
// newest first, and returns the Vulkan result error.
Result<void> createSyncObjects(const Renderer& renderer);

// Per slot, in slot order, the same three in creation order; the entries are
// null afterwards.
void destroySyncObjects(const Renderer& renderer);

} // namespace ostrel
