#pragma once

// The production's one graphics pipeline: the embedded vertex and fragment
// programs, fixed states, dynamic viewport and scissor, and dynamic rendering
// into a single colour attachment of the swapchain's format.

#include "renderer/renderer.hpp"

namespace ostrel {

// Built once against `pipeline_layout`; the shader modules live only during
// the call. Recreated swapchains keep it: the viewport and scissor are dynamic.
Result<VkPipeline> createGraphicsPipeline(const Renderer& renderer, VkPipelineLayout pipeline_layout);

} // namespace ostrel
