#pragma once

// The GPU objects that the main routine makes itself around the pipeline: the
// descriptor set layout of the uniform block, the pipeline layout, a pool with
// one descriptor set per frame slot, the vertex buffer with the quad, and one
// uniform buffer per frame slot bound to that slot's set. Made once at
// start-up, never rebuilt, released by the main routine's release chain.

#include "renderer/renderer.hpp"

#include <array>
#include <cstdint>

namespace ostrel {

using DescriptorSetLayouts = std::array<VkDescriptorSetLayout, max_frames_in_flight>;
using DescriptorSets = std::array<VkDescriptorSet, max_frames_in_flight>;
using UniformBuffers = std::array<Buffer*, max_frames_in_flight>;

// The part of a uniform buffer each descriptor covers: the host's whole record.
inline constexpr VkDeviceSize uniformDescriptorRange = sizeof(UniformBufferObject);

// The frame slots for the swapchain made at start-up: one per image, at most
// max_frames_in_flight. More images are reported and served by that many
// slots, since a frame's slot and the image it draws into are independent.
std::uint32_t countFramesInFlight(const Renderer& renderer);

// Binding 0: one uniform buffer for the vertex and fragment programs.
Result<VkDescriptorSetLayout> createDescriptorSetLayout(const Renderer& renderer);
void destroyDescriptorSetLayout(const Renderer& renderer, VkDescriptorSetLayout layout);

// Sets 0 to frames - 1, each with the first entries of `layouts`.
Result<VkPipelineLayout> createPipelineLayout(const Renderer& renderer, const DescriptorSetLayouts& layouts,
                                              std::uint32_t frames);
void destroyPipelineLayout(const Renderer& renderer, VkPipelineLayout layout);

// Room for `frames` sets of one uniform buffer each; the sets go with the pool.
Result<VkDescriptorPool> createDescriptorPool(const Renderer& renderer, std::uint32_t frames);
void destroyDescriptorPool(const Renderer& renderer, VkDescriptorPool pool);

// Fills the first `frames` entries of `sets` in one call; the rest stay null.
Result<void> allocateDescriptorSets(const Renderer& renderer, VkDescriptorPool pool,
                                    const DescriptorSetLayouts& layouts, std::uint32_t frames, DescriptorSets& sets);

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
