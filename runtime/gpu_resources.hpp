#pragma once

// The buffers that the main routine makes itself for the frames: the vertex
// buffer with the quad, and one uniform buffer per frame slot bound to that
// slot's descriptor set; and the number of frame slots. The descriptor and
// pipeline layouts, the pool and its sets come from the renderer's operations.
// All of it is made once at start-up, never rebuilt, and released by the main
// routine's release chain.

#include "renderer/descriptors.hpp"
#include "renderer/renderer.hpp"

#include <array>
#include <cstdint>

namespace ostrel {

using UniformBuffers = std::array<Buffer*, max_frames_in_flight>;

// The frame slots for the swapchain made at start-up: one per image, at most
// max_frames_in_flight. More images are reported and served by that many
// slots, since a frame's slot and the image it draws into are independent.
std::uint32_t countFramesInFlight(const Renderer& renderer);

// The host-visible vertex buffer holding `vertices`, copied in once.
Result<Buffer*> createVertexBuffer(const Renderer& renderer, Allocator allocator);

// One uniform buffer per slot below `frames`, each written into the slot's
// set. When slot i fails, slots 0 to i - 1 are destroyed, in slot order,
// before the error is returned.
Result<void> createUniformBuffers(const Renderer& renderer, Allocator allocator, std::uint32_t frames,
                                  const DescriptorSets& sets, UniformBuffers& buffers);

// Slots 0 to frames - 1, in slot order.
void destroyUniformBuffers(const Renderer& renderer, Allocator allocator, std::uint32_t frames,
                           UniformBuffers& buffers);

} // namespace ostrel
