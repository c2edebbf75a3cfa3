#pragma once

// The frame slots: several frames are prepared at once, each in a slot of
// its own with a semaphore for the acquired image and a fence for the host.
// The slot state lives here, outside the Renderer record, as fixed arrays;
// nothing of it comes from the heap. Beside the slots, one render-finished
// semaphore per swapchain image carries each frame from its submission to
// its presentation.

#include "core/allocator.hpp"
#include "core/error.hpp"
#include "core/list.hpp"
#include "renderer/vulkan.hpp"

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
extern std::array<VkFence, max_frames_in_flight> inFlightFences;

// Entry i is signalled by the submission that draws swapchain image i and
// waited for by that image's presentation. Per image, not per slot: a slot's
// fence shows that its submission has finished, not that the presentation
// engine is done with the semaphore the presentation waited for; acquiring
// the same image again does. As many entries as the swapchain has images
// (also beyond the eight slots), all live between createSyncObjects and
// destroySyncObjects; empty otherwise.
extern List<VkSemaphore> renderFinishedSemaphores;

// Per slot, in slot order, the image-available semaphore and the fence,
// created signalled so each slot's first wait returns at once; then one
// render-finished semaphore per swapchain image, in image order, in a list
// taken from `allocator`. A failure prints its line, destroys what this call
// made, newest first, and returns the Vulkan result error (OutOfMemory when
// the list cannot be had).
Result<void> createSyncObjects(const Renderer& renderer, Allocator allocator);

// After a swapchain recreation, with the device idle and the old swapchain
// gone: when the image count has changed, destroys the render-finished
// semaphores in image order and makes one per new image. With no sync
// objects live it does nothing. A failure prints the same line as creation,
// destroys what this call made, newest first, and leaves no render-finished
// semaphore live.
Result<void> matchRenderFinishedSemaphores(const Renderer& renderer);

// In creation order: per slot, in slot order, the image-available semaphore
// and the fence; then the render-finished semaphores in image order, and the
// list's storage. Everything is null or empty afterwards.
void destroySyncObjects(const Renderer& renderer);

} // namespace ostrel
