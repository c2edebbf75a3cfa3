/*
 * Records one frame's commands through the device dispatch table. recordCommandBuffer checks its
 * indices and opens the buffer with beginCommandBuffer. recordQuadPass then sets viewport and
 * scissor, moves the acquired image to the colour-attachment layout and draws the quad in one
 * dynamic-rendering pass. recordCommandBuffer adds the transition to the present layout and closes
 * with endCommandBuffer. imageBarrier builds both transitions over colour_range. Nothing is
 * cached, so each call reads the current swapchain images and extent.
 */
#include "renderer/recording.hpp"

#include "renderer/vk_outcomes.hpp"

namespace ostrel {

namespace {

// The same for every frame: no flags, and a primary buffer inherits nothing.
constexpr VkCommandBufferBeginInfo begin_info{
    .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
    .pNext = nullptr,
    .flags = 0,
    .pInheritanceInfo = nullptr,
};

// Takes the Vulkan command buffer out of the record and fails a check on a null handle, so the
// begin and end wrappers and the recording work only on a live buffer.
VkCommandBuffer liveHandle(const CommandBuffer& command_buffer) {
    const VkCommandBuffer handle =
        vulkanOf(command_buffer.backend, "a command buffer record without its Vulkan command buffer");
    check(handle != VK_NULL_HANDLE, "a recording on a command buffer that does not exist");
    return handle;
}

} // namespace

// Both queue family indices are the same, so the barrier transfers no ownership; it covers the one
// mip level and layer of colour_range.
VkImageMemoryBarrier imageBarrier(VkImage image, VkAccessFlags src_access, VkAccessFlags dst_access,
                                  VkImageLayout old_layout, VkImageLayout new_layout) {
    return {
        .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
        .pNext = nullptr,
        .srcAccessMask = src_access,
        .dstAccessMask = dst_access,
        .oldLayout = old_layout,
        .newLayout = new_layout,
        .srcQueueFamilyIndex = 0,
        .dstQueueFamilyIndex = 0,
        .image = image,
        .subresourceRange = colour_range,
    };
}

Result<void> beginCommandBuffer(const Renderer& renderer, const CommandBuffer& command_buffer) {
    const VkCommandBuffer handle = liveHandle(command_buffer);
    if (auto begun = mapVkResult(renderer.context.device_dispatch.vkBeginCommandBuffer(handle, &begin_info),
                                 vk_outcomes::begin_command_buffer);
        !begun) {
        return std::unexpected(begun.error());
    }
    return {};
}

Result<void> endCommandBuffer(const Renderer& renderer, const CommandBuffer& command_buffer) {
    const VkCommandBuffer handle = liveHandle(command_buffer);
    if (auto ended =
            mapVkResult(renderer.context.device_dispatch.vkEndCommandBuffer(handle), vk_outcomes::end_command_buffer);
        !ended) {
        return std::unexpected(ended.error());
    }
    return {};
}

void recordQuadPass(const DeviceDispatchTable& vk, VkCommandBuffer cmd, VkImage image, VkImageView view,
                    VkExtent2D extent, VkPipeline pipeline, VkPipelineLayout pipeline_layout,
                    VkDescriptorSet descriptor_set, const Buffer& vertex_buffer) {
    // The viewport spans the whole extent with the full depth range; an 800 by 600 extent gives
    // width 800.0 and height 600.0.
    const VkViewport viewport{
        .x = 0.0f,
        .y = 0.0f,
        .width = static_cast<float>(extent.width),
        .height = static_cast<float>(extent.height),
        .minDepth = 0.0f,
        .maxDepth = 1.0f,
    };
    const VkRect2D whole_image{.offset = {0, 0}, .extent = extent};
    // The pipeline leaves viewport and scissor dynamic, so both must be set in each recording
    // before the draw.
    vk.vkCmdSetViewport(cmd, 0, 1, &viewport);
    vk.vkCmdSetScissor(cmd, 0, 1, &whole_image);

    // The old contents are of no use: every pixel is drawn anew. The source
    // stage is the one at which the submission waits for the acquired image,
    // so the layout change is chained to that wait and cannot run while the
    // presentation engine still reads the image.
    const VkImageMemoryBarrier to_attachment =
        imageBarrier(image, 0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                     VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    vk.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 1,
                            &to_attachment);

    // Cleared to transparent black at the start of the pass and stored at its end, so the drawn
    // pixels survive for presentation.
    const VkRenderingAttachmentInfo colour_attachment{
        .sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO,
        .pNext = nullptr,
        .imageView = view,
        .imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
        .resolveMode = VK_RESOLVE_MODE_NONE,
        .resolveImageView = VK_NULL_HANDLE,
        .resolveImageLayout = VK_IMAGE_LAYOUT_UNDEFINED,
        .loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR,
        .storeOp = VK_ATTACHMENT_STORE_OP_STORE,
        .clearValue = {.color = {.float32 = {0.0f, 0.0f, 0.0f, 0.0f}}},
    };
    // The render area is the same full rectangle as the scissor, with one layer and no view mask.
    const VkRenderingInfo rendering_info{
        .sType = VK_STRUCTURE_TYPE_RENDERING_INFO,
        .pNext = nullptr,
        .flags = 0,
        .renderArea = whole_image,
        .layerCount = 1,
        .viewMask = 0,
        .colorAttachmentCount = 1,
        .pColorAttachments = &colour_attachment,
        .pDepthAttachment = nullptr,
        .pStencilAttachment = nullptr,
    };
    vk.vkCmdBeginRenderingKHR(cmd, &rendering_info);

    vk.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    // One set is bound at set index 0, with no dynamic offsets.
    vk.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout, 0, 1, &descriptor_set, 0,
                               nullptr);
    const VkBuffer vertices_buffer =
        vulkanOf(vertex_buffer.backend, "a vertex buffer record without its Vulkan buffer").buffer;
    const VkDeviceSize vertices_offset = 0;
    // The vertex buffer is bound at binding 0 from its first byte.
    vk.vkCmdBindVertexBuffers(cmd, 0, 1, &vertices_buffer, &vertices_offset);
    // Six vertices, one instance: the two triangles of the quad, so the buffer must hold at least
    // the 120 bytes of vertices.
    vk.vkCmdDraw(cmd, static_cast<std::uint32_t>(vertices.size()), 1, 0, 0);
    vk.vkCmdEndRenderingKHR(cmd);
}

Result<void> recordCommandBuffer(const Renderer& renderer, const CommandBuffer& command_buffer,
                                 const Buffer& vertex_buffer, VkExtent2D extent, VkPipeline pipeline,
                                 VkPipelineLayout pipeline_layout,
                                 std::span<const VkDescriptorSet, max_frames_in_flight> descriptor_sets,
                                 std::uint32_t image_index) {
    // The index must name both an image and its view; both lists are read at that index below.
    check(image_index < renderer.swapchain_images.size() && image_index < renderer.swapchain_image_views.size(),
          "a frame for a swapchain image that does not exist");
    // currentFrame indexes the fixed-size descriptor_sets span, so it must stay below
    // max_frames_in_flight.
    check(currentFrame < max_frames_in_flight, "a frame slot beyond the per-slot lists");

    if (auto begun = beginCommandBuffer(renderer, command_buffer); !begun) return begun;

    const DeviceDispatchTable& vk = renderer.context.device_dispatch;
    const VkCommandBuffer cmd = liveHandle(command_buffer);
    const VkImage image = renderer.swapchain_images[image_index];

    // The slot's own set: its uniform buffer is the one written for this frame.
    recordQuadPass(vk, cmd, image, renderer.swapchain_image_views[image_index], extent, pipeline, pipeline_layout,
                   descriptor_sets[currentFrame], vertex_buffer);

    // Colour-attachment writes finish before the change to the present layout; the destination is
    // bottom-of-pipe with no access, as no later command in this buffer touches the image.
    const VkImageMemoryBarrier to_present =
        imageBarrier(image, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                     VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    vk.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0,
                            0, nullptr, 0, nullptr, 1, &to_present);

    return endCommandBuffer(renderer, command_buffer);
}

} // namespace ostrel
