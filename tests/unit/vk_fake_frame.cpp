/*
 * Implements the fake driver's frame commands and the fixture that sets up a renderer to use them.
 * Each command turns its arguments into one text event in driver().events and takes an injected
 * result through injected(). On the success path it updates frame_state, a small model of fence,
 * semaphore, command-buffer and presentation state, and reports misuse with non-fatal gtest
 * failures. serveFrameCommands resets that model and installs the commands in a device dispatch
 * table. FakeFrameTest::SetUp creates the start-up objects first, then installs the commands and
 * clears the log, so a test sees only its own frame calls.
 */
#include "tests/unit/vk_fake_frame.hpp"

#include "tests/support/output_capture.hpp"

#include <charconv>
#include <cstdint>
#include <sstream>
#include <string_view>
#include <type_traits>

namespace ostrel::fake {

namespace {

// Shared by every command here; frameDriver() lets a test preset image_indices or inspect the
// model, and serveFrameCommands replaces it with a fresh value.
FrameDriver frame_state;

// Reads the handle's bits as an integer, so handles can be numbered by subtracting another
// handle's value.
template <class Handle> std::uintptr_t valueOf(Handle handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// Text made of pieces, appended in order: texts, integers and enumerators.
void append(std::string& text, std::string_view piece) { text += piece; }
// Enumerators go through their underlying integer, so an enum field such as an image layout is
// logged as its number.
template <class Number>
    requires std::is_integral_v<Number> || std::is_enum_v<Number>
void append(std::string& text, Number value) {
    if constexpr (std::is_enum_v<Number>) {
        text += std::to_string(static_cast<std::underlying_type_t<Number>>(value));
    } else {
        text += std::to_string(value);
    }
}
// Appends the pieces from left to right, so cat("queue#", 2) gives "queue#2".
template <class... Pieces> std::string cat(const Pieces&... pieces) {
    std::string text;
    (append(text, pieces), ...);
    return text;
}

// A queue's number is its handle value minus that of fake::queue(0), so fake::queue(0) itself logs
// as "queue#0".
std::string queueName(VkQueue queue) { return cat("queue#", valueOf(queue) - valueOf(fake::queue(0))); }
// Numbered the same way as queues, counting from fake::swapchain(0); this name is also the key
// looked up in driver().live.
std::string swapchainName(VkSwapchainKHR swapchain) {
    return cat("swapchain#", valueOf(swapchain) - valueOf(fake::swapchain(0)));
}

// A 64-bit value needs at most 16 hex digits, so 17 chars are always enough. to_chars writes no
// terminator, so the returned end bounds the view. For example, 255 gives "0xff".
std::string hex(std::uint64_t value) {
    char digits[17] = {};
    const auto end = std::to_chars(digits, digits + sizeof(digits) - 1, value, 16).ptr;
    return cat("0x", std::string_view(digits, end));
}

// UINT64_MAX is logged as "max" rather than as its twenty digits.
std::string timeoutName(std::uint64_t timeout) { return timeout == UINT64_MAX ? "max" : std::to_string(timeout); }

// Floats as a person writes them: 1920, 0.5.
std::string number(float value) {
    // The stream's default format keeps six significant digits, so 1920.0f prints "1920", while
    // 1234567.0f prints in exponent form.
    std::ostringstream text;
    text << value;
    return text.str();
}

// The caller builds the name before the null check runs, so nameOf is evaluated even for a null
// handle.
template <class Handle> std::string nullOr(Handle handle, std::string_view name) {
    return handle == VK_NULL_HANDLE ? "null" : std::string(name);
}

// As the fake driver's own commands: by call number first, then by name.
VkResult injected(const std::string& command) {
    Driver& state = driver();
    const std::uint32_t call = state.calls[command]++;
    if (const auto numbered = state.results_by_call.find(command); numbered != state.results_by_call.end()) {
        if (const auto found = numbered->second.find(call); found != numbered->second.end()) return found->second;
    }
    const auto found = state.results.find(command);
    return found == state.results.end() ? VK_SUCCESS : found->second;
}

// Events are kept in call order; tests compare against this list.
void log(std::string event) { driver().events.push_back(std::move(event)); }

// Fails on a wrong sType or on any pNext chain. The failure is non-fatal, so the command still
// logs and runs.
void expectPlain(VkStructureType type, VkStructureType wanted, const void* next, std::string_view what) {
    if (type != wanted || next != nullptr) ADD_FAILURE() << "not a plain " << what;
}

// A buffer counts as recording from a successful begin until its end or reset.
void expectRecording(VkCommandBuffer buffer, std::string_view command) {
    if (!frame_state.recording.contains(buffer)) {
        ADD_FAILURE() << command << " on " << nameOf(buffer) << ", which is not recording";
    }
}

// Formats as "x,y wxh", so an offset of 0,0 with an extent of 1920 by 1080 gives "0,0 1920x1080".
std::string rect(const VkRect2D& area) {
    return cat(area.offset.x, ",", area.offset.y, " ", area.extent.width, "x", area.extent.height);
}

// Waits on a binary semaphore: something must have signalled it, or the
// queue would never get past the wait.
void consume(VkSemaphore semaphore, std::string_view by) {
    // The wait removes the signal, so a second wait on one signal fails just as a wait on nothing
    // does.
    if (frame_state.signalled_semaphores.erase(semaphore) == 0) {
        ADD_FAILURE() << by << " waits for " << nameOf(semaphore) << ", which nothing signals: it would wait for ever";
    }
}

void signal(VkSemaphore semaphore, std::string_view by) {
    // insert reports false when the semaphore is already in the set, which means it was signalled
    // twice without a wait in between.
    if (!frame_state.signalled_semaphores.insert(semaphore).second) {
        ADD_FAILURE() << by << " signals " << nameOf(semaphore) << ", which is signalled already";
    }
    // An entry counts only while its swapchain is still live; entries of destroyed swapchains are
    // ignored rather than removed.
    if (const auto held = frame_state.held_by_presentation.find(semaphore);
        held != frame_state.held_by_presentation.end() && driver().live.contains(swapchainName(held->second.first))) {
        ADD_FAILURE() << by << " signals " << nameOf(semaphore) << ", which the presentation of image "
                      << held->second.second << " of " << swapchainName(held->second.first)
                      << " may still hold: that image has not been acquired again";
    }
}

// Acquiring an image again shows that its last presentation is done with
// the semaphore it waited for.
void releaseHeldBy(VkSwapchainKHR swapchain, std::uint32_t image) {
    // Removes every semaphore held for this image, since more than one presentation wait may name
    // it.
    std::erase_if(frame_state.held_by_presentation,
                  [&](const auto& held) { return held.second == std::pair{swapchain, image}; });
}

// The event is logged before the injected result is taken, so a failed wait still appears in the
// log. wait_all changes only the log text: any fence still in unsignalled_fences fails the test
// and returns VK_TIMEOUT at once.
VKAPI_ATTR VkResult VKAPI_CALL waitForFences(VkDevice device, std::uint32_t count, const VkFence* fences,
                                             VkBool32 wait_all, std::uint64_t timeout) {
    if (device != fake::device()) ADD_FAILURE() << "a fence wait on another device";
    std::string event = "vkWaitForFences";
    for (std::uint32_t i = 0; i < count; ++i)
        event += cat(" ", nameOf(fences[i]));
    log(cat(event, wait_all == VK_TRUE ? " all" : " any", " timeout ", timeoutName(timeout)));
    const VkResult result = injected("vkWaitForFences");
    if (result != VK_SUCCESS) return result;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (frame_state.unsignalled_fences.contains(fences[i])) {
            ADD_FAILURE() << "waits for " << nameOf(fences[i]) << ", which nothing will signal: it would wait for ever";
            return VK_TIMEOUT;
        }
    }
    return VK_SUCCESS;
}

// On success each fence joins unsignalled_fences; resetting a fence that is already unsignalled is
// accepted, because the set ignores duplicates.
VKAPI_ATTR VkResult VKAPI_CALL resetFences(VkDevice device, std::uint32_t count, const VkFence* fences) {
    if (device != fake::device()) ADD_FAILURE() << "a fence reset on another device";
    std::string event = "vkResetFences";
    for (std::uint32_t i = 0; i < count; ++i)
        event += cat(" ", nameOf(fences[i]));
    log(event);
    const VkResult result = injected("vkResetFences");
    if (result != VK_SUCCESS) return result;
    for (std::uint32_t i = 0; i < count; ++i)
        frame_state.unsignalled_fences.insert(fences[i]);
    return VK_SUCCESS;
}

// A failing result is logged without an index and changes no state. VK_SUBOPTIMAL_KHR still hands
// out an image and signals the semaphore, just as VK_SUCCESS does.
VKAPI_ATTR VkResult VKAPI_CALL acquireNextImage(VkDevice device, VkSwapchainKHR swapchain, std::uint64_t timeout,
                                                VkSemaphore semaphore, VkFence fence, std::uint32_t* index) {
    if (device != fake::device()) ADD_FAILURE() << "an acquisition on another device";
    if (!driver().live.contains(swapchainName(swapchain))) ADD_FAILURE() << "an acquisition from a dead swapchain";
    const std::string event = cat("vkAcquireNextImageKHR ", swapchainName(swapchain), " timeout ", timeoutName(timeout),
                                  " ", nullOr(semaphore, nameOf(semaphore)), " fence ", nullOr(fence, "given"));
    const VkResult result = injected("vkAcquireNextImageKHR");
    if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) {
        log(event);
        return result;
    }
    // Preset indices are used first, and next_image keeps counting past them. For example, with
    // image_indices {2} and 3 images, the acquisitions give 2, then 1 % 3 = 1, then 2 % 3 = 2.
    if (frame_state.next_image < frame_state.image_indices.size()) {
        *index = frame_state.image_indices[frame_state.next_image++];
    } else {
        *index = frame_state.next_image++ % driver().swapchain_image_count;
    }
    log(cat(event, " -> ", *index));
    // Releasing comes before signalling, because the acquisition's own semaphore may be the one
    // this image's last presentation held. Signalling it first would report a false failure.
    releaseHeldBy(swapchain, *index);
    signal(semaphore, "vkAcquireNextImageKHR");
    return result;
}

// A successful reset takes the buffer out of both states, so it may be begun again.
VKAPI_ATTR VkResult VKAPI_CALL resetCommandBuffer(VkCommandBuffer buffer, VkCommandBufferResetFlags flags) {
    log(cat("vkResetCommandBuffer ", nameOf(buffer), " flags ", flags));
    const VkResult result = injected("vkResetCommandBuffer");
    if (result != VK_SUCCESS) return result;
    frame_state.recording.erase(buffer);
    frame_state.executable.erase(buffer);
    return VK_SUCCESS;
}

// The begin info is checked and logged even if an injected failure follows.
VKAPI_ATTR VkResult VKAPI_CALL beginCommandBuffer(VkCommandBuffer buffer, const VkCommandBufferBeginInfo* info) {
    expectPlain(info->sType, VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, info->pNext, "command buffer begin info");
    log(cat("vkBeginCommandBuffer ", nameOf(buffer), " flags ", info->flags, " inheritance ",
            info->pInheritanceInfo == nullptr ? "null" : "given"));
    const VkResult result = injected("vkBeginCommandBuffer");
    if (result != VK_SUCCESS) return result;
    // A second begin without a reset is reported but still recorded, so later commands on the
    // buffer are checked as usual.
    if (frame_state.recording.contains(buffer) || frame_state.executable.contains(buffer)) {
        ADD_FAILURE() << nameOf(buffer) << " begun without a reset";
    }
    frame_state.recording.insert(buffer);
    return VK_SUCCESS;
}

// The recording check runs before the injected result, so ending a buffer that is not recording
// fails even when the end itself is made to fail.
VKAPI_ATTR VkResult VKAPI_CALL endCommandBuffer(VkCommandBuffer buffer) {
    log(cat("vkEndCommandBuffer ", nameOf(buffer)));
    expectRecording(buffer, "vkEndCommandBuffer");
    const VkResult result = injected("vkEndCommandBuffer");
    // A failed end leaves the buffer invalid: it must not be submitted.
    frame_state.recording.erase(buffer);
    // Only a successful end makes the buffer executable, which is what queueSubmit requires.
    if (result == VK_SUCCESS) frame_state.executable.insert(buffer);
    return result;
}

// Recorded commands return nothing, so they only check the buffer state and log. A viewport logs
// as, for example, "0,0 1920x1080 depth 0..1".
VKAPI_ATTR void VKAPI_CALL cmdSetViewport(VkCommandBuffer buffer, std::uint32_t first, std::uint32_t count,
                                          const VkViewport* viewports) {
    expectRecording(buffer, "vkCmdSetViewport");
    std::string event = cat("vkCmdSetViewport ", nameOf(buffer), " first ", first, " count ", count, ":");
    for (std::uint32_t i = 0; i < count; ++i) {
        const VkViewport& v = viewports[i];
        event += cat(" ", number(v.x), ",", number(v.y), " ", number(v.width), "x", number(v.height), " depth ",
                     number(v.minDepth), "..", number(v.maxDepth));
    }
    log(event);
}

VKAPI_ATTR void VKAPI_CALL cmdSetScissor(VkCommandBuffer buffer, std::uint32_t first, std::uint32_t count,
                                         const VkRect2D* scissors) {
    expectRecording(buffer, "vkCmdSetScissor");
    std::string event = cat("vkCmdSetScissor ", nameOf(buffer), " first ", first, " count ", count, ":");
    for (std::uint32_t i = 0; i < count; ++i)
        event += cat(" ", rect(scissors[i]));
    log(event);
}

// Memory and buffer barriers are only counted; only the image barriers are read. Stage and access
// masks print in hex, layouts as numbers.
VKAPI_ATTR void VKAPI_CALL cmdPipelineBarrier(VkCommandBuffer buffer, VkPipelineStageFlags src_stages,
                                              VkPipelineStageFlags dst_stages, VkDependencyFlags dependencies,
                                              std::uint32_t memory_count, const VkMemoryBarrier*,
                                              std::uint32_t buffer_count, const VkBufferMemoryBarrier*,
                                              std::uint32_t image_count, const VkImageMemoryBarrier* images) {
    expectRecording(buffer, "vkCmdPipelineBarrier");
    std::string event =
        cat("vkCmdPipelineBarrier ", nameOf(buffer), " stages ", hex(src_stages), " -> ", hex(dst_stages), " flags ",
            dependencies, " memory ", memory_count, " buffer ", buffer_count, " image ", image_count, ":");
    for (std::uint32_t i = 0; i < image_count; ++i) {
        const VkImageMemoryBarrier& b = images[i];
        expectPlain(b.sType, VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER, b.pNext, "image memory barrier");
        const VkImageSubresourceRange& r = b.subresourceRange;
        event += cat(" ", nameOf(b.image), " access ", hex(b.srcAccessMask), " -> ", hex(b.dstAccessMask), " layout ",
                     b.oldLayout, " -> ", b.newLayout, " families ", b.srcQueueFamilyIndex, " -> ",
                     b.dstQueueFamilyIndex, " aspect ", hex(r.aspectMask), " mips ", r.baseMipLevel, "+", r.levelCount,
                     " layers ", r.baseArrayLayer, "+", r.layerCount);
    }
    log(event);
}

// The clear value is always read as float32 colours, and the depth and stencil attachments are
// logged only as present or absent.
VKAPI_ATTR void VKAPI_CALL cmdBeginRendering(VkCommandBuffer buffer, const VkRenderingInfo* info) {
    expectRecording(buffer, "vkCmdBeginRenderingKHR");
    expectPlain(info->sType, VK_STRUCTURE_TYPE_RENDERING_INFO, info->pNext, "rendering info");
    std::string event =
        cat("vkCmdBeginRenderingKHR ", nameOf(buffer), " flags ", info->flags, " area ", rect(info->renderArea),
            " layers ", info->layerCount, " view mask ", info->viewMask, " colour ", info->colorAttachmentCount, ":");
    for (std::uint32_t i = 0; i < info->colorAttachmentCount; ++i) {
        const VkRenderingAttachmentInfo& a = info->pColorAttachments[i];
        expectPlain(a.sType, VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO, a.pNext, "rendering attachment info");
        const VkClearColorValue& clear = a.clearValue.color;
        event += cat(" ", nameOf(a.imageView), " layout ", a.imageLayout, " resolve ", a.resolveMode, " ",
                     nullOr(a.resolveImageView, nameOf(a.resolveImageView)), " ", a.resolveImageLayout, " load ",
                     a.loadOp, " store ", a.storeOp, " clear ", number(clear.float32[0]), ",", number(clear.float32[1]),
                     ",", number(clear.float32[2]), ",", number(clear.float32[3]));
    }
    log(cat(event, " depth ", info->pDepthAttachment == nullptr ? "null" : "given", " stencil ",
            info->pStencilAttachment == nullptr ? "null" : "given"));
}

// Ending rendering checks only the buffer state, not that rendering was begun.
VKAPI_ATTR void VKAPI_CALL cmdEndRendering(VkCommandBuffer buffer) {
    expectRecording(buffer, "vkCmdEndRenderingKHR");
    log(cat("vkCmdEndRenderingKHR ", nameOf(buffer)));
}

// hexName is used because the fake did not create the pipeline.
VKAPI_ATTR void VKAPI_CALL cmdBindPipeline(VkCommandBuffer buffer, VkPipelineBindPoint point, VkPipeline pipeline) {
    expectRecording(buffer, "vkCmdBindPipeline");
    log(cat("vkCmdBindPipeline ", nameOf(buffer), " point ", point, " ", hexName(pipeline)));
}

// Dynamic offsets are only counted; their values are not read.
VKAPI_ATTR void VKAPI_CALL cmdBindDescriptorSets(VkCommandBuffer buffer, VkPipelineBindPoint point,
                                                 VkPipelineLayout layout, std::uint32_t first, std::uint32_t count,
                                                 const VkDescriptorSet* sets, std::uint32_t dynamic_count,
                                                 const std::uint32_t*) {
    expectRecording(buffer, "vkCmdBindDescriptorSets");
    std::string event = cat("vkCmdBindDescriptorSets ", nameOf(buffer), " point ", point, " layout ", hexName(layout),
                            " first ", first, " count ", count, ":");
    for (std::uint32_t i = 0; i < count; ++i)
        event += cat(" ", nameOf(sets[i]));
    log(cat(event, " dynamic ", dynamic_count));
}

// Each buffer is logged with its offset, which is read at the same index.
VKAPI_ATTR void VKAPI_CALL cmdBindVertexBuffers(VkCommandBuffer buffer, std::uint32_t first, std::uint32_t count,
                                                const VkBuffer* buffers, const VkDeviceSize* offsets) {
    expectRecording(buffer, "vkCmdBindVertexBuffers");
    std::string event = cat("vkCmdBindVertexBuffers ", nameOf(buffer), " first ", first, " count ", count, ":");
    for (std::uint32_t i = 0; i < count; ++i)
        event += cat(" ", nameOf(buffers[i]), " at ", offsets[i]);
    log(event);
}

// Draws have no result and change no model state.
VKAPI_ATTR void VKAPI_CALL cmdDraw(VkCommandBuffer buffer, std::uint32_t vertices, std::uint32_t instances,
                                   std::uint32_t first_vertex, std::uint32_t first_instance) {
    expectRecording(buffer, "vkCmdDraw");
    log(cat("vkCmdDraw ", nameOf(buffer), " vertices ", vertices, " instances ", instances, " first ", first_vertex,
            " ", first_instance));
}

// The whole submission is logged before the injected result. A failure returns without touching
// the model, so its semaphores and fence keep their state.
VKAPI_ATTR VkResult VKAPI_CALL queueSubmit(VkQueue queue, std::uint32_t count, const VkSubmitInfo* batches,
                                           VkFence fence) {
    std::string event = cat("vkQueueSubmit ", queueName(queue), " fence ", nullOr(fence, nameOf(fence)));
    for (std::uint32_t i = 0; i < count; ++i) {
        const VkSubmitInfo& batch = batches[i];
        expectPlain(batch.sType, VK_STRUCTURE_TYPE_SUBMIT_INFO, batch.pNext, "submit info");
        event += ": wait";
        for (std::uint32_t w = 0; w < batch.waitSemaphoreCount; ++w)
            event += cat(" ", nameOf(batch.pWaitSemaphores[w]), " at ", hex(batch.pWaitDstStageMask[w]));
        event += " commands";
        if (batch.commandBufferCount == 0) event += " none";
        for (std::uint32_t c = 0; c < batch.commandBufferCount; ++c)
            event += cat(" ", nameOf(batch.pCommandBuffers[c]));
        event += " signal";
        for (std::uint32_t s = 0; s < batch.signalSemaphoreCount; ++s)
            event += cat(" ", nameOf(batch.pSignalSemaphores[s]));
    }
    log(event);
    const VkResult result = injected("vkQueueSubmit");
    if (result != VK_SUCCESS) return result;
    // Batches are applied in order, so a semaphore signalled by one batch can satisfy the wait of
    // a later batch. Within a batch, waits are consumed before signals are added.
    for (std::uint32_t i = 0; i < count; ++i) {
        const VkSubmitInfo& batch = batches[i];
        for (std::uint32_t c = 0; c < batch.commandBufferCount; ++c) {
            // Submission leaves buffers executable, so the same recording may be submitted again
            // without a failure.
            if (!frame_state.executable.contains(batch.pCommandBuffers[c])) {
                ADD_FAILURE() << "submits " << nameOf(batch.pCommandBuffers[c]) << ", which is not executable";
            }
        }
        for (std::uint32_t w = 0; w < batch.waitSemaphoreCount; ++w)
            consume(batch.pWaitSemaphores[w], "vkQueueSubmit");
        for (std::uint32_t s = 0; s < batch.signalSemaphoreCount; ++s)
            signal(batch.pSignalSemaphores[s], "vkQueueSubmit");
    }
    // With the GPU modelled as instant, the fence is signalled at once; submitting with a fence
    // that is not reset and unsignalled fails the test.
    if (fence != VK_NULL_HANDLE) {
        if (frame_state.unsignalled_fences.erase(fence) == 0) {
            ADD_FAILURE() << "submits with " << nameOf(fence) << ", which is signalled already";
        }
    }
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL queuePresent(VkQueue queue, const VkPresentInfoKHR* info) {
    expectPlain(info->sType, VK_STRUCTURE_TYPE_PRESENT_INFO_KHR, info->pNext, "present info");
    std::string event = cat("vkQueuePresentKHR ", queueName(queue), " wait");
    for (std::uint32_t i = 0; i < info->waitSemaphoreCount; ++i)
        event += cat(" ", nameOf(info->pWaitSemaphores[i]));
    for (std::uint32_t i = 0; i < info->swapchainCount; ++i)
        event += cat(" ", swapchainName(info->pSwapchains[i]), " image ", info->pImageIndices[i]);
    log(cat(event, " results ", info->pResults == nullptr ? "null" : "given"));
    const VkResult result = injected("vkQueuePresentKHR");
    // The presentation engine takes the request (and waits for the
    // semaphores) also when it reports the swapchain out of date or lost.
    switch (result) {
    case VK_SUCCESS:
    case VK_SUBOPTIMAL_KHR:
    case VK_ERROR_OUT_OF_DATE_KHR:
    case VK_ERROR_SURFACE_LOST_KHR:
    case VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT:
        for (std::uint32_t i = 0; i < info->waitSemaphoreCount; ++i) {
            consume(info->pWaitSemaphores[i], "vkQueuePresentKHR");
            // Every waited semaphore is tied to the first swapchain and image of the request. A
            // later signal fails until that image is acquired again.
            frame_state.held_by_presentation[info->pWaitSemaphores[i]] = {info->pSwapchains[0], info->pImageIndices[0]};
        }
        break;
    default: break;
    }
    return result;
}

} // namespace

// Returns the model the commands share, reset at each serveFrameCommands call.
FrameDriver& frameDriver() { return frame_state; }

// The model is reset before the table is touched. Only these seventeen entries are replaced; the
// others keep their earlier commands.
void serveFrameCommands(DeviceDispatchTable& table) {
    frame_state = FrameDriver{};
    table.vkWaitForFences = &waitForFences;
    table.vkResetFences = &resetFences;
    table.vkAcquireNextImageKHR = &acquireNextImage;
    table.vkResetCommandBuffer = &resetCommandBuffer;
    table.vkBeginCommandBuffer = &beginCommandBuffer;
    table.vkEndCommandBuffer = &endCommandBuffer;
    table.vkCmdSetViewport = &cmdSetViewport;
    table.vkCmdSetScissor = &cmdSetScissor;
    table.vkCmdPipelineBarrier = &cmdPipelineBarrier;
    table.vkCmdBeginRenderingKHR = &cmdBeginRendering;
    table.vkCmdEndRenderingKHR = &cmdEndRendering;
    table.vkCmdBindPipeline = &cmdBindPipeline;
    table.vkCmdBindDescriptorSets = &cmdBindDescriptorSets;
    table.vkCmdBindVertexBuffers = &cmdBindVertexBuffers;
    table.vkCmdDraw = &cmdDraw;
    table.vkQueueSubmit = &queueSubmit;
    table.vkQueuePresentKHR = &queuePresent;
}

// Prints the raw handle value through hex(), with no numbering against a fake handle.
std::string hexName(const void* handle) { return hex(reinterpret_cast<std::uintptr_t>(handle)); }

// Stops early when the base fixture failed fatally; made_ then stays false, so TearDown releases
// nothing of its own.
void FakeFrameTest::SetUp() {
    FakeRendererTest::SetUp();
    if (HasFatalFailure()) return;
    testing::StderrCapture quiet;
    Renderer& r = renderer();
    // Set before the swapchain is created, so the fake swapchain has images() images;
    // acquireNextImage also uses this count to wrap the index.
    driver().swapchain_image_count = images();
    ASSERT_TRUE(createSwapchain(r, allocator(), windowEvents()).has_value());
    ASSERT_TRUE(createImageViews(r).has_value());
    // Set before the per-frame objects below, which are created with framesInFlight as their
    // count.
    framesInFlight = frames();
    ASSERT_TRUE(createSyncObjects(r, allocator()).has_value());
    graphics_queue = getQueue(r, QueueKind::graphics);

    auto layout = createDescriptorSetLayout(r);
    ASSERT_TRUE(layout.has_value());
    set_layout = *layout;
    DescriptorSetLayouts layouts{};
    // Every slot gets the same set layout, one for each frame's descriptor set.
    layouts.fill(set_layout);
    auto pool = createDescriptorPool(r, framesInFlight);
    ASSERT_TRUE(pool.has_value());
    descriptor_pool = *pool;
    ASSERT_TRUE(allocateDescriptorSets(r, descriptor_pool, layouts, framesInFlight, descriptor_sets).has_value());

    auto commands = createCommandPool(r, graphics_queue);
    ASSERT_TRUE(commands.has_value());
    command_pool = *commands;
    auto vertices = createVertexBuffer(r, allocator());
    ASSERT_TRUE(vertices.has_value());
    vertex_buffer = *vertices;
    ASSERT_TRUE(createUniformBuffers(r, allocator(), framesInFlight, descriptor_sets, uniform_buffers).has_value());
    auto buffers = allocateCommandBuffers(r, allocator(), command_pool, false, framesInFlight);
    ASSERT_TRUE(buffers.has_value());
    command_buffers = *buffers;
    // Reached only when every ASSERT passed, since a failed ASSERT returns from SetUp. TearDown
    // therefore releases objects only when all of them exist.
    made_ = true;

    // The frame commands are installed only after start-up, so the creation calls above never
    // touch the frame model. Clearing the events makes the log start at the test's first call.
    serveFrameCommands(r.context.device_dispatch);
    driver().events.clear();
}

// Releases objects roughly in reverse order of creation, command buffers before their pool. The
// base TearDown runs whether or not made_ is set.
void FakeFrameTest::TearDown() {
    if (made_) {
        Renderer& r = renderer();
        freeCommandBuffers(r, allocator(), command_pool, framesInFlight, command_buffers);
        destroyUniformBuffers(r, allocator(), framesInFlight, uniform_buffers);
        destroyBuffer(r, allocator(), vertex_buffer);
        destroyCommandPool(r, command_pool);
        destroyDescriptorPool(r, descriptor_pool);
        destroyDescriptorSetLayout(r, set_layout);
        destroySyncObjects(r);
    }
    FakeRendererTest::TearDown();
}

} // namespace ostrel::fake
