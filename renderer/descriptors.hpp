#pragma once

// The descriptors of the uniform block: its set layout, a pool with one set
// per frame slot, and the write that points a set at a uniform buffer. The
// caller owns what these make and decides when it goes; the sets go with
// their pool.

#include "renderer/renderer.hpp"

#include <array>
#include <cstdint>

namespace ostrel {

using DescriptorSetLayouts = std::array<VkDescriptorSetLayout, max_frames_in_flight>;
using DescriptorSets = std::array<VkDescriptorSet, max_frames_in_flight>;

// The part of a uniform buffer each descriptor covers: the host's whole record.
inline constexpr VkDeviceSize uniformDescriptorRange = sizeof(UniformBufferObject);

// Binding 0: one uniform buffer for the vertex and fragment programs.
Result<VkDescriptorSetLayout> createDescriptorSetLayout(const Renderer& renderer);
void destroyDescriptorSetLayout(const Renderer& renderer, VkDescriptorSetLayout layout);

// Room for `frames` sets of one uniform buffer each; the sets go with the pool.
Result<VkDescriptorPool> createDescriptorPool(const Renderer& renderer, std::uint32_t frames);
void destroyDescriptorPool(const Renderer& renderer, VkDescriptorPool pool);

// Fills the first `frames` entries of `sets` in one call; the rest stay null.
Result<void> allocateDescriptorSets(const Renderer& renderer, VkDescriptorPool pool,
                                    const DescriptorSetLayouts& layouts, std::uint32_t frames, DescriptorSets& sets);

// Points binding 0 of `set` at the first uniformDescriptorRange bytes of `buffer`.
void writeUniformDescriptor(const Renderer& renderer, VkDescriptorSet set, const Buffer& buffer);

} // namespace ostrel
