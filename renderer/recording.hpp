#pragma once

// One frame's commands: the dynamic viewport and scissor, the acquired image
// made ready for colour output, one dynamic-rendering pass that clears it and
// draws the screen-covering quad, and the image handed over for presentation.
// Nothing is kept between calls, so a recreated swapchain shows up in the next
// frame by itself.

#include "renderer/renderer.hpp"

#include <cstdint>
#include <span>

namespace ostrel {

// The whole of a colour image with one mip level and one layer: every image
// the frame draws into.
inline constexpr VkImageSubresourceRange colour_range{
    .aspectMask = VK_IMAGE_ASPECT_COLOR_BIT,
    .baseMipLevel = 0,
    .levelCount = 1,
    .baseArrayLayer = 0,
    .layerCount = 1,
};

// A layout transition of the whole of `image` that stays on its queue family.
VkImageMemoryBarrier imageBarrier(VkImage image, VkAccessFlags src_access, VkAccessFlags dst_access,
                                  VkImageLayout old_layout, VkImageLayout new_layout);

// Opens and closes a recording. The command buffer must be a live one; its
// failures come back unprinted as OutOfHostMemory, OutOfDeviceMemory or Unknown.
Result<void> beginCommandBuffer(const Renderer& renderer, const CommandBuffer& command_buffer);
Result<void> endCommandBuffer(const Renderer& renderer, const CommandBuffer& command_buffer);

// The frame's drawing between begin and end, for any colour image: viewport
// and scissor over `extent`, `image` moved to the colour-attachment layout
// (its old contents discarded) once earlier work and any semaphore wait have
// reached the colour-attachment-output stage, one dynamic-rendering pass into `view` that
// clears to transparent black and draws the quad with `descriptor_set`.
// The image is left in the colour-attachment layout for the caller to hand on.
void recordQuadPass(const DeviceDispatchTable& vk, VkCommandBuffer cmd, VkImage image, VkImageView view,
                    VkExtent2D extent, VkPipeline pipeline, VkPipelineLayout pipeline_layout,
                    VkDescriptorSet descriptor_set, const Buffer& vertex_buffer);

// Records the frame of slot `currentFrame` into `command_buffer` (reset by the
// caller), drawing into swapchain image `image_index`. The descriptor set
// bound is the slot's, whatever image was acquired. A failed begin records
// nothing; a failed end leaves a partial recording that must not be submitted.
Result<void> recordCommandBuffer(const Renderer& renderer, const CommandBuffer& command_buffer,
                                 const Buffer& vertex_buffer, VkExtent2D extent, VkPipeline pipeline,
                                 VkPipelineLayout pipeline_layout,
                                 std::span<const VkDescriptorSet, max_frames_in_flight> descriptor_sets,
                                 std::uint32_t image_index);

} // namespace ostrel
