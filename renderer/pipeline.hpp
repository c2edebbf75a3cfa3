#pragma once

// The production's one graphics pipeline: the embedded vertex and fragment
// programs, fixed states, dynamic viewport and scissor, and dynamic rendering
// into a single colour attachment of the swapchain's format.

#include "renderer/descriptors.hpp"
#include "renderer/renderer.hpp"

#include <cstdint>
#include <span>

namespace ostrel {

// Sets 0 to frames - 1, each with the first entries of `layouts`.
Result<VkPipelineLayout> createPipelineLayout(const Renderer& renderer, const DescriptorSetLayouts& layouts,
                                              std::uint32_t frames);
void destroyPipelineLayout(const Renderer& renderer, VkPipelineLayout layout);

// Built once against `pipeline_layout`; the shader modules live only during
// the call. Recreated swapchains keep it: the viewport and scissor are dynamic.
Result<VkPipeline> createGraphicsPipeline(const Renderer& renderer, VkPipelineLayout pipeline_layout);

// The same pipeline around other programs with the same interface; the
// production passes its embedded pair, GPU tests pass probes of their own.
Result<VkPipeline> createGraphicsPipelineFromPrograms(const Renderer& renderer, VkPipelineLayout pipeline_layout,
                                                      std::span<const std::uint32_t> vertex_program,
                                                      std::span<const std::uint32_t> fragment_program);

void destroyGraphicsPipeline(const Renderer& renderer, VkPipeline pipeline);

} // namespace ostrel
