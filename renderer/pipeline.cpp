/*
 * Builds the renderer's graphics pipeline for dynamic rendering. Fixed-function state lives in
 * constexpr structs at namespace scope, and shader modules are made from SPIR-V word spans.
 * createGraphicsPipelineFromPrograms joins them with the swapchain colour format and a layout the
 * caller supplies. The modules exist only around the vkCreateGraphicsPipelines call and are
 * destroyed after it on every path. Viewport and scissor are dynamic, so the pipeline depends on
 * swapchain_format but not on the swapchain extent.
 */
#include "renderer/pipeline.hpp"

#include "core/console.hpp"
#include "renderer/shader_interface.hpp"
#include "renderer/vk_outcomes.hpp"
#include "shaders/spirv.hpp"

#include <array>

namespace ostrel {

namespace {

// One interleaved buffer at binding 0, advanced by sizeof(Vertex) per vertex, padding included.
constexpr VkVertexInputBindingDescription vertex_binding{
    .binding = 0,
    .stride = sizeof(Vertex),
    .inputRate = VK_VERTEX_INPUT_RATE_VERTEX,
};

// Locations 0 and 1 must match the vertex program's inputs: a two-float position and a three-float
// colour, read at their offsets inside Vertex.
constexpr std::array vertex_attributes{
    VkVertexInputAttributeDescription{
        .location = 0, .binding = 0, .format = VK_FORMAT_R32G32_SFLOAT, .offset = offsetof(Vertex, pos)},
    VkVertexInputAttributeDescription{
        .location = 1, .binding = 0, .format = VK_FORMAT_R32G32B32_SFLOAT, .offset = offsetof(Vertex, color)},
};

// Points into the namespace constants above, which live for the whole program, so the pipeline
// info can refer to them.
constexpr VkPipelineVertexInputStateCreateInfo vertex_input_state{
    .sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO,
    .pNext = nullptr,
    .flags = 0,
    .vertexBindingDescriptionCount = 1,
    .pVertexBindingDescriptions = &vertex_binding,
    .vertexAttributeDescriptionCount = vertex_attributes.size(),
    .pVertexAttributeDescriptions = vertex_attributes.data(),
};

// Every three vertices form a separate triangle, and no restart index is used.
constexpr VkPipelineInputAssemblyStateCreateInfo input_assembly_state{
    .sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO,
    .pNext = nullptr,
    .flags = 0,
    .topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
    .primitiveRestartEnable = VK_FALSE,
};

// One viewport and one scissor, both set while recording each frame.
constexpr VkPipelineViewportStateCreateInfo viewport_state{
    .sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO,
    .pNext = nullptr,
    .flags = 0,
    .viewportCount = 1,
    .pViewports = nullptr,
    .scissorCount = 1,
    .pScissors = nullptr,
};

// The vertex program's y flip makes both triangles clockwise on screen, so
// back-face culling keeps them.
constexpr VkPipelineRasterizationStateCreateInfo rasterization_state{
    .sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO,
    .pNext = nullptr,
    .flags = 0,
    .depthClampEnable = VK_FALSE,
    .rasterizerDiscardEnable = VK_FALSE,
    .polygonMode = VK_POLYGON_MODE_FILL,
    .cullMode = VK_CULL_MODE_BACK_BIT,
    .frontFace = VK_FRONT_FACE_CLOCKWISE,
    .depthBiasEnable = VK_FALSE,
    .depthBiasConstantFactor = 0.0f,
    .depthBiasClamp = 0.0f,
    .depthBiasSlopeFactor = 0.0f,
    .lineWidth = 1.0f,
};

// Single sampling; the sample-shading fields have no effect while sampleShadingEnable is off.
constexpr VkPipelineMultisampleStateCreateInfo multisample_state{
    .sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO,
    .pNext = nullptr,
    .flags = 0,
    .rasterizationSamples = VK_SAMPLE_COUNT_1_BIT,
    .sampleShadingEnable = VK_FALSE,
    .minSampleShading = 1.0f,
    .pSampleMask = nullptr,
    .alphaToCoverageEnable = VK_FALSE,
    .alphaToOneEnable = VK_FALSE,
};

// The fragment program's colour replaces whatever the attachment held.
constexpr VkPipelineColorBlendAttachmentState color_blend_attachment{
    .blendEnable = VK_FALSE,
    .srcColorBlendFactor = VK_BLEND_FACTOR_ONE,
    .dstColorBlendFactor = VK_BLEND_FACTOR_ZERO,
    .colorBlendOp = VK_BLEND_OP_ADD,
    .srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE,
    .dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO,
    .alphaBlendOp = VK_BLEND_OP_ADD,
    .colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT,
};

// attachmentCount must equal the colour attachment count in the rendering info, 1 here. logicOp is
// ignored while logicOpEnable is off.
constexpr VkPipelineColorBlendStateCreateInfo color_blend_state{
    .sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO,
    .pNext = nullptr,
    .flags = 0,
    .logicOpEnable = VK_FALSE,
    .logicOp = VK_LOGIC_OP_COPY,
    .attachmentCount = 1,
    .pAttachments = &color_blend_attachment,
    .blendConstants = {0.0f, 0.0f, 0.0f, 0.0f},
};

// Because viewport_state gives no values, vkCmdSetViewport and vkCmdSetScissor must set these two
// before each draw.
constexpr std::array dynamic_states{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};

constexpr VkPipelineDynamicStateCreateInfo dynamic_state{
    .sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO,
    .pNext = nullptr,
    .flags = 0,
    .dynamicStateCount = dynamic_states.size(),
    .pDynamicStates = dynamic_states.data(),
};

// codeSize counts bytes, not words: a program of 300 words gives 1200.
VkShaderModuleCreateInfo shaderModuleInfo(std::span<const std::uint32_t> code) {
    return {
        .sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .codeSize = code.size_bytes(),
        .pCode = code.data(),
    };
}

// On failure no module exists, so the mapped error is returned with nothing to release.
Result<VkShaderModule> createShaderModule(const Renderer& renderer, std::span<const std::uint32_t> code) {
    const VkShaderModuleCreateInfo info = shaderModuleInfo(code);
    VkShaderModule module = VK_NULL_HANDLE;
    const VkResult result =
        renderer.context.device_dispatch.vkCreateShaderModule(renderer.context.device, &info, nullptr, &module);
    if (auto created = mapVkResult(result, vk_outcomes::create_shader_module); !created)
        return std::unexpected(created.error());
    return module;
}

// pName is a string literal, so it outlives the pipeline call. Both programs must export an entry
// point named main.
VkPipelineShaderStageCreateInfo shaderStage(VkShaderStageFlagBits stage, VkShaderModule module) {
    return {
        .sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .stage = stage,
        .module = module,
        .pName = "main",
        .pSpecializationInfo = nullptr,
    };
}

} // namespace

Result<VkPipeline> createGraphicsPipeline(const Renderer& renderer, VkPipelineLayout pipeline_layout) {
    // Uses the built-in SPIR-V programs; the FromPrograms variant takes others.
    return createGraphicsPipelineFromPrograms(renderer, pipeline_layout, vertexShaderSpirv(), fragmentShaderSpirv());
}

Result<VkPipeline> createGraphicsPipelineFromPrograms(const Renderer& renderer, VkPipelineLayout pipeline_layout,
                                                      std::span<const std::uint32_t> vertex_program,
                                                      std::span<const std::uint32_t> fragment_program) {
    const DeviceDispatchTable& vk = renderer.context.device_dispatch;
    const VkDevice device = renderer.context.device;

    // If the fragment module fails, the vertex module is destroyed before returning, so neither
    // path keeps a module.
    auto vertex_module = createShaderModule(renderer, vertex_program);
    if (!vertex_module) return std::unexpected(vertex_module.error());
    auto fragment_module = createShaderModule(renderer, fragment_program);
    if (!fragment_module) {
        vk.vkDestroyShaderModule(device, *vertex_module, nullptr);
        return std::unexpected(fragment_module.error());
    }

    const std::array stages{
        shaderStage(VK_SHADER_STAGE_VERTEX_BIT, *vertex_module),
        shaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, *fragment_module),
    };

    // Dynamic rendering: the pipeline names its attachment format instead of a render pass.
    const VkPipelineRenderingCreateInfo rendering_info{
        .sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO,
        .pNext = nullptr,
        .viewMask = 0,
        .colorAttachmentCount = 1,
        .pColorAttachmentFormats = &renderer.swapchain_format,
        .depthAttachmentFormat = VK_FORMAT_UNDEFINED,
        .stencilAttachmentFormat = VK_FORMAT_UNDEFINED,
    };

    // renderPass stays null and subpass 0 because rendering_info supplies the attachment format.
    // No depth-stencil state is given since no depth format is set.
    const VkGraphicsPipelineCreateInfo pipeline_info{
        .sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO,
        .pNext = &rendering_info,
        .flags = 0,
        .stageCount = stages.size(),
        .pStages = stages.data(),
        .pVertexInputState = &vertex_input_state,
        .pInputAssemblyState = &input_assembly_state,
        .pTessellationState = nullptr,
        .pViewportState = &viewport_state,
        .pRasterizationState = &rasterization_state,
        .pMultisampleState = &multisample_state,
        .pDepthStencilState = nullptr,
        .pColorBlendState = &color_blend_state,
        .pDynamicState = &dynamic_state,
        .layout = pipeline_layout,
        .renderPass = VK_NULL_HANDLE,
        .subpass = 0,
        .basePipelineHandle = VK_NULL_HANDLE,
        .basePipelineIndex = -1,
    };

    VkPipeline pipeline = VK_NULL_HANDLE;
    // No pipeline cache is used, and one create info yields one pipeline handle.
    const VkResult result = vk.vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &pipeline_info, nullptr, &pipeline);

    // The modules are only needed while the pipeline is built, whatever its outcome.
    vk.vkDestroyShaderModule(device, *fragment_module, nullptr);
    vk.vkDestroyShaderModule(device, *vertex_module, nullptr);

    // The result is mapped only after both modules are gone, so an error return holds no module.
    if (auto created = mapVkResult(result, vk_outcomes::create_graphics_pipelines); !created)
        return std::unexpected(created.error());
    return pipeline;
}

Result<VkPipelineLayout> createPipelineLayout(const Renderer& renderer, const DescriptorSetLayouts& layouts,
                                              std::uint32_t frames) {
    // setLayoutCount is `frames`, so that many entries are read from layouts.data(); frames 2 uses
    // the first two. The check keeps the count within max_frames_in_flight.
    check(frames <= max_frames_in_flight, "more frame slots than the per-slot lists hold");
    const VkPipelineLayoutCreateInfo create_info{
        .sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .setLayoutCount = frames,
        .pSetLayouts = layouts.data(),
        .pushConstantRangeCount = 0,
        .pPushConstantRanges = nullptr,
    };
    VkPipelineLayout layout = VK_NULL_HANDLE;
    if (auto created = mapVkResult(renderer.context.device_dispatch.vkCreatePipelineLayout(
                                       renderer.context.device, &create_info, nullptr, &layout),
                                   vk_outcomes::create_pipeline_layout);
        !created) {
        return std::unexpected(created.error());
    }
    // The caller owns the layout and releases it with destroyPipelineLayout.
    return layout;
}

void destroyPipelineLayout(const Renderer& renderer, VkPipelineLayout layout) {
    renderer.context.device_dispatch.vkDestroyPipelineLayout(renderer.context.device, layout, nullptr);
}

void destroyGraphicsPipeline(const Renderer& renderer, VkPipeline pipeline) {
    // Destroying a pipeline leaves its layout in place; the layout goes separately through
    // destroyPipelineLayout.
    renderer.context.device_dispatch.vkDestroyPipeline(renderer.context.device, pipeline, nullptr);
}

} // namespace ostrel
