// The graphics pipeline against the fake driver: what it asks Vulkan for,
// and that no shader module outlives the call, whatever fails.

#include "renderer/pipeline.hpp"
#include "shaders/spirv.hpp"
#include "tests/unit/vk_fake_driver.hpp"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using Strings = std::vector<std::string>;

// A layout handle that no fake call creates; it is only passed through, and
// AsksForExactlyTheFixedStates checks that it arrives unchanged as the create info's layout.
const VkPipelineLayout layout = reinterpret_cast<VkPipelineLayout>(std::uintptr_t{0x11042});

// Each test gets the fake renderer from FakeRendererTest with a known swapchain format, and reads
// back through vk() what the pipeline code asked the fake driver for.
class GraphicsPipeline : public fake::FakeRendererTest {
protected:
    void SetUp() override {
        // The base setup runs first so the renderer exists before its format is set; the pipeline
        // later points its rendering info at this very field.
        fake::FakeRendererTest::SetUp();
        renderer().swapchain_format = VK_FORMAT_B8G8R8A8_SRGB;
    }

    // Shader modules and pipelines still alive on the fake device.
    Strings liveObjects() {
        // Filters the fake device's live list down to the two kinds of object these tests track,
        // keeping its order; an empty result means every shader module and pipeline made so far
        // has been destroyed.
        Strings alive;
        for (const std::string& object : vk().live) {
            if (object.starts_with("shadermodule") || object.starts_with("pipeline#")) alive.push_back(object);
        }
        return alive;
    }
};

// One injected failure: command names the Vulkan function to fail, call counts its calls from zero
// (1 fails the second vkCreateShaderModule), result is what the fake returns, error is what
// createGraphicsPipeline must turn it into, and events is the whole expected call log.
struct FailureCase {
    std::string name;
    std::string command;
    std::uint32_t call;
    VkResult result;
    Error error;
    Strings events;
};

// Lets gtest name a failing case by its name field instead of dumping the struct's bytes.
void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class PipelineFailure : public GraphicsPipeline, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PipelineFailure, ReturnsTheErrorAndLeavesNoShaderModule) {
    // Only that one call of that command is set to return the result, so each case fails at a
    // single step of the creation.
    vk().results_by_call[GetParam().command][GetParam().call] = GetParam().result;

    const Result<VkPipeline> made = createGraphicsPipeline(renderer(), layout);

    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), GetParam().error);
    // Comparing the whole log, not just the result, checks that every module made before the
    // failure is destroyed, and in reverse order of creation.
    EXPECT_EQ(vk().events, GetParam().events);
    // Whichever step failed, no module or pipeline may remain on the fake device.
    EXPECT_EQ(liveObjects(), Strings{});
}

// A failed module create leaves no event of its own, so failing the vertex module gives an empty
// log and failing the fragment one leaves just the vertex module's create and destroy. Results
// with no matching Error, such as VK_ERROR_DEVICE_LOST or VK_ERROR_UNKNOWN, come back as
// Error::Unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipelineFailure,
    ::testing::Values(
        FailureCase{"VertexModule", "vkCreateShaderModule", 0, VK_ERROR_OUT_OF_HOST_MEMORY, Error::OutOfHostMemory, {}},
        FailureCase{"VertexModuleUnlisted", "vkCreateShaderModule", 0, VK_ERROR_DEVICE_LOST, Error::Unknown, {}},
        FailureCase{"FragmentModule",
                    "vkCreateShaderModule",
                    1,
                    VK_ERROR_INVALID_SHADER_NV,
                    Error::InvalidShaderNV,
                    {"vkCreateShaderModule shadermodule#1", "vkDestroyShaderModule shadermodule#1"}},
        FailureCase{"Pipeline",
                    "vkCreateGraphicsPipelines",
                    0,
                    VK_ERROR_OUT_OF_DEVICE_MEMORY,
                    Error::OutOfDeviceMemory,
                    {"vkCreateShaderModule shadermodule#1", "vkCreateShaderModule shadermodule#2",
                     "vkCreateGraphicsPipelines shadermodule#1 shadermodule#2", "vkDestroyShaderModule shadermodule#2",
                     "vkDestroyShaderModule shadermodule#1"}},
        FailureCase{"PipelineUnlisted",
                    "vkCreateGraphicsPipelines",
                    0,
                    VK_ERROR_UNKNOWN,
                    Error::Unknown,
                    {"vkCreateShaderModule shadermodule#1", "vkCreateShaderModule shadermodule#2",
                     "vkCreateGraphicsPipelines shadermodule#1 shadermodule#2", "vkDestroyShaderModule shadermodule#2",
                     "vkDestroyShaderModule shadermodule#1"}}),
    [](const auto& info) { return info.param.name; });

// On success both modules are still destroyed, after the pipeline is made and in reverse order (#2
// then #1), so only pipeline#1 is left alive; the fake logs the request with its modules, then the
// pipeline it made.
TEST_F(GraphicsPipeline, KeepsOnlyThePipelineAfterSuccess) {
    const Result<VkPipeline> made = createGraphicsPipeline(renderer(), layout);

    ASSERT_TRUE(made.has_value()) << errorName(made.error());
    EXPECT_EQ(fake::nameOf(*made), "pipeline#1");
    EXPECT_EQ(vk().events, (Strings{"vkCreateShaderModule shadermodule#1", "vkCreateShaderModule shadermodule#2",
                                    "vkCreateGraphicsPipelines shadermodule#1 shadermodule#2",
                                    "vkCreateGraphicsPipelines pipeline#1", "vkDestroyShaderModule shadermodule#2",
                                    "vkDestroyShaderModule shadermodule#1"}));
    EXPECT_EQ(liveObjects(), Strings{"pipeline#1"});
    // Destroyed here so the pipeline does not stay alive on the fake device past this test.
    destroyGraphicsPipeline(renderer(), *made);
}

// Only a create info asking to fail on a required compile can get this code,
// and ours does not; were it to come, it is no error.
TEST_F(GraphicsPipeline, TakesCompileRequiredAsSuccess) {
    // This map sets every call of the command, not one by index. The fake makes no pipeline with
    // this non-error result, yet the call still returns a value and destroys both modules, so no
    // live object remains.
    vk().results["vkCreateGraphicsPipelines"] = VK_PIPELINE_COMPILE_REQUIRED;
    const Result<VkPipeline> made = createGraphicsPipeline(renderer(), layout);
    EXPECT_TRUE(made.has_value());
    EXPECT_EQ(liveObjects(), Strings{});
}

TEST_F(GraphicsPipeline, MakesOneModulePerEmbeddedProgram) {
    const Result<VkPipeline> made = createGraphicsPipeline(renderer(), layout);
    ASSERT_TRUE(made.has_value());

    // The embedded programs in stage order, vertex then fragment, which is the order the module
    // requests must come in.
    const std::array programs{vertexShaderSpirv(), fragmentShaderSpirv()};
    ASSERT_EQ(vk().shader_module_requests.size(), programs.size());
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const fake::ShaderModuleRequest& request = vk().shader_module_requests[i];
        EXPECT_EQ(request.type, VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
        EXPECT_EQ(request.next, nullptr);
        EXPECT_EQ(request.flags, 0u);
        // code_size is in bytes, as Vulkan wants, hence size_bytes rather than the count of 32-bit
        // words.
        EXPECT_EQ(request.code_size, programs[i].size_bytes());
        // The request points at the embedded program's own words, so the pointer, not just the
        // contents, must match.
        EXPECT_EQ(request.code, programs[i].data());
    }
    destroyGraphicsPipeline(renderer(), *made);
}

TEST_F(GraphicsPipeline, BuildsOtherProgramsTheSameWay) {
    // Starts with the SPIR-V magic number; the sizes checked below are in bytes, so these five
    // words give 20 and the three fragment words give 12.
    const std::array<std::uint32_t, 5> vertex{0x07230203, 1, 2, 3, 4};
    const std::array<std::uint32_t, 3> fragment{0x07230203, 5, 6};
    const Result<VkPipeline> made = createGraphicsPipelineFromPrograms(renderer(), layout, vertex, fragment);
    ASSERT_TRUE(made.has_value());

    ASSERT_EQ(vk().shader_module_requests.size(), 2u);
    EXPECT_EQ(vk().shader_module_requests[0].code, vertex.data());
    EXPECT_EQ(vk().shader_module_requests[0].code_size, 20u);
    EXPECT_EQ(vk().shader_module_requests[1].code, fragment.data());
    EXPECT_EQ(vk().shader_module_requests[1].code_size, 12u);
    ASSERT_EQ(vk().pipeline_requests.size(), 1u);
    EXPECT_EQ(vk().pipeline_requests[0].stages.size(), 2u);
    EXPECT_EQ(liveObjects(), Strings{"pipeline#1"});
    destroyGraphicsPipeline(renderer(), *made);
}

TEST_F(GraphicsPipeline, AsksForExactlyTheFixedStates) {
    const Result<VkPipeline> made = createGraphicsPipeline(renderer(), layout);
    ASSERT_TRUE(made.has_value());
    ASSERT_EQ(vk().pipeline_requests.size(), 1u);
    const fake::PipelineRequest& request = vk().pipeline_requests[0];

    EXPECT_EQ(request.cache, VK_NULL_HANDLE) << "no pipeline cache";
    EXPECT_EQ(request.create_info_count, 1u);
    const VkGraphicsPipelineCreateInfo& info = request.info;
    EXPECT_EQ(info.sType, VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(info.layout, layout);
    // No render pass and subpass 0: the pipeline is built for dynamic rendering, described by the
    // chained rendering info checked at the end.
    EXPECT_EQ(info.renderPass, VK_NULL_HANDLE);
    EXPECT_EQ(info.subpass, 0u);
    EXPECT_EQ(info.basePipelineHandle, VK_NULL_HANDLE);
    // -1 together with a null base handle, so the pipeline derives from no other pipeline.
    EXPECT_EQ(info.basePipelineIndex, -1);
    // Neither tessellation nor depth and stencil state is given, so these pointers must stay null.
    EXPECT_EQ(info.pTessellationState, nullptr);
    EXPECT_EQ(info.pDepthStencilState, nullptr);

    ASSERT_EQ(request.stages.size(), 2u);
    // Each stage pairs with the module made for it, in creation order: the vertex stage with
    // shadermodule#1 and the fragment stage with shadermodule#2.
    const std::array<std::pair<VkShaderStageFlagBits, std::string>, 2> stages{
        {{VK_SHADER_STAGE_VERTEX_BIT, "shadermodule#1"}, {VK_SHADER_STAGE_FRAGMENT_BIT, "shadermodule#2"}}};
    for (std::size_t i = 0; i < stages.size(); ++i) {
        const fake::ShaderStageRequest& stage = request.stages[i];
        EXPECT_EQ(stage.type, VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
        EXPECT_EQ(stage.next, nullptr);
        EXPECT_EQ(stage.flags, 0u);
        EXPECT_EQ(stage.stage, stages[i].first);
        EXPECT_EQ(stage.module, stages[i].second);
        EXPECT_EQ(stage.entry_point, "main");
        EXPECT_EQ(stage.specialization, nullptr);
    }

    ASSERT_TRUE(request.vertex_input.has_value());
    EXPECT_EQ(request.vertex_input->sType, VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    EXPECT_EQ(request.vertex_input->pNext, nullptr);
    EXPECT_EQ(request.vertex_input->flags, 0u);
    ASSERT_EQ(request.vertex_bindings.size(), 1u);
    EXPECT_EQ(request.vertex_bindings[0].binding, 0u);
    // 20 bytes per vertex: a two-float attribute at offset 0 (8 bytes) followed by a three-float
    // attribute at offset 8 (12 bytes).
    EXPECT_EQ(request.vertex_bindings[0].stride, 20u);
    EXPECT_EQ(request.vertex_bindings[0].inputRate, VK_VERTEX_INPUT_RATE_VERTEX);
    ASSERT_EQ(request.vertex_attributes.size(), 2u);
    // Each row is location, binding, format and offset, compared as one array so a failure shows
    // the whole attribute.
    const std::array<std::array<std::uint32_t, 4>, 2> attributes{
        {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0}, {1, 0, VK_FORMAT_R32G32B32_SFLOAT, 8}}};
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        const VkVertexInputAttributeDescription& attribute = request.vertex_attributes[i];
        EXPECT_EQ((std::array<std::uint32_t, 4>{attribute.location, attribute.binding,
                                                static_cast<std::uint32_t>(attribute.format), attribute.offset}),
                  attributes[i])
            << "attribute " << i;
    }

    ASSERT_TRUE(request.input_assembly.has_value());
    EXPECT_EQ(request.input_assembly->sType, VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    EXPECT_EQ(request.input_assembly->pNext, nullptr);
    EXPECT_EQ(request.input_assembly->flags, 0u);
    EXPECT_EQ(request.input_assembly->topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
    EXPECT_EQ(request.input_assembly->primitiveRestartEnable, VK_FALSE);

    ASSERT_TRUE(request.viewport.has_value());
    EXPECT_EQ(request.viewport->sType, VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    EXPECT_EQ(request.viewport->pNext, nullptr);
    EXPECT_EQ(request.viewport->flags, 0u);
    EXPECT_EQ(request.viewport->viewportCount, 1u);
    // Null viewport and scissor arrays with counts of 1, as the values are set at record time
    // through the dynamic states checked below.
    EXPECT_EQ(request.viewport->pViewports, nullptr);
    EXPECT_EQ(request.viewport->scissorCount, 1u);
    EXPECT_EQ(request.viewport->pScissors, nullptr);

    ASSERT_TRUE(request.rasterization.has_value());
    const VkPipelineRasterizationStateCreateInfo& raster = *request.rasterization;
    EXPECT_EQ(raster.sType, VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    EXPECT_EQ(raster.pNext, nullptr);
    EXPECT_EQ(raster.flags, 0u);
    EXPECT_EQ(raster.depthClampEnable, VK_FALSE);
    EXPECT_EQ(raster.rasterizerDiscardEnable, VK_FALSE);
    EXPECT_EQ(raster.polygonMode, VK_POLYGON_MODE_FILL);
    // Back faces are culled and clockwise winding counts as front, so only triangles that wind
    // clockwise in framebuffer coordinates are drawn.
    EXPECT_EQ(raster.cullMode, VkCullModeFlags{VK_CULL_MODE_BACK_BIT});
    EXPECT_EQ(raster.frontFace, VK_FRONT_FACE_CLOCKWISE);
    EXPECT_EQ(raster.depthBiasEnable, VK_FALSE);
    EXPECT_EQ(raster.depthBiasConstantFactor, 0.0f);
    EXPECT_EQ(raster.depthBiasClamp, 0.0f);
    EXPECT_EQ(raster.depthBiasSlopeFactor, 0.0f);
    EXPECT_EQ(raster.lineWidth, 1.0f);

    ASSERT_TRUE(request.multisample.has_value());
    const VkPipelineMultisampleStateCreateInfo& multisample = *request.multisample;
    EXPECT_EQ(multisample.sType, VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    EXPECT_EQ(multisample.pNext, nullptr);
    EXPECT_EQ(multisample.flags, 0u);
    EXPECT_EQ(multisample.rasterizationSamples, VK_SAMPLE_COUNT_1_BIT);
    EXPECT_EQ(multisample.sampleShadingEnable, VK_FALSE);
    EXPECT_EQ(multisample.minSampleShading, 1.0f);
    EXPECT_EQ(multisample.pSampleMask, nullptr);
    EXPECT_EQ(multisample.alphaToCoverageEnable, VK_FALSE);
    EXPECT_EQ(multisample.alphaToOneEnable, VK_FALSE);

    ASSERT_TRUE(request.color_blend.has_value());
    const VkPipelineColorBlendStateCreateInfo& blend = *request.color_blend;
    EXPECT_EQ(blend.sType, VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    EXPECT_EQ(blend.pNext, nullptr);
    EXPECT_EQ(blend.flags, 0u);
    EXPECT_EQ(blend.logicOpEnable, VK_FALSE);
    EXPECT_EQ(blend.logicOp, VK_LOGIC_OP_COPY);
    EXPECT_EQ((std::array<float, 4>{blend.blendConstants[0], blend.blendConstants[1], blend.blendConstants[2],
                                    blend.blendConstants[3]}),
              (std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f}));
    ASSERT_EQ(request.blend_attachments.size(), 1u);
    const VkPipelineColorBlendAttachmentState& attachment = request.blend_attachments[0];
    // Blending is off; the factors ONE and ZERO with ADD would anyway write the fragment colour
    // unchanged.
    EXPECT_EQ(attachment.blendEnable, VK_FALSE);
    EXPECT_EQ(attachment.srcColorBlendFactor, VK_BLEND_FACTOR_ONE);
    EXPECT_EQ(attachment.dstColorBlendFactor, VK_BLEND_FACTOR_ZERO);
    EXPECT_EQ(attachment.colorBlendOp, VK_BLEND_OP_ADD);
    EXPECT_EQ(attachment.srcAlphaBlendFactor, VK_BLEND_FACTOR_ONE);
    EXPECT_EQ(attachment.dstAlphaBlendFactor, VK_BLEND_FACTOR_ZERO);
    EXPECT_EQ(attachment.alphaBlendOp, VK_BLEND_OP_ADD);
    // 0xF sets all four of the R, G, B and A write bits.
    EXPECT_EQ(attachment.colorWriteMask, 0xFu);

    ASSERT_TRUE(request.dynamic.has_value());
    EXPECT_EQ(request.dynamic->sType, VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    EXPECT_EQ(request.dynamic->pNext, nullptr);
    EXPECT_EQ(request.dynamic->flags, 0u);
    // Exactly viewport and scissor, in that order; every other state is baked into the pipeline.
    EXPECT_EQ(request.dynamic_states,
              (std::vector<VkDynamicState>{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR}));

    // Dynamic rendering: the attachment format is read from the renderer's
    // own field, so a test can point the pipeline at any format.
    ASSERT_TRUE(request.rendering.has_value()) << "no rendering info chained to the create info";
    const VkPipelineRenderingCreateInfo& rendering = *request.rendering;
    EXPECT_EQ(rendering.pNext, nullptr);
    EXPECT_EQ(rendering.viewMask, 0u);
    EXPECT_EQ(rendering.colorAttachmentCount, 1u);
    // The create info points at the renderer's field itself rather than a copy, so that field must
    // stay alive until vkCreateGraphicsPipelines has read it.
    EXPECT_EQ(rendering.pColorAttachmentFormats, &renderer().swapchain_format);
    // The format the fake read through that pointer during the call, which is the one SetUp wrote.
    EXPECT_EQ(request.color_formats, std::vector<VkFormat>{VK_FORMAT_B8G8R8A8_SRGB});
    // No depth or stencil attachment, matching the absent depth-stencil state.
    EXPECT_EQ(rendering.depthAttachmentFormat, VK_FORMAT_UNDEFINED);
    EXPECT_EQ(rendering.stencilAttachmentFormat, VK_FORMAT_UNDEFINED);

    destroyGraphicsPipeline(renderer(), *made);
}

} // namespace
} // namespace ostrel
