// One frame's commands, as the fake driver sees them recorded.

#include "renderer/recording.hpp"
#include "tests/support/output_capture.hpp"
#include "tests/unit/vk_fake_frame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

using Strings = std::vector<std::string>;

// The slot's command buffer comes fresh from its pool, as ready as after a reset.
class Recording : public fake::FakeFrameTest {
protected:
    // The fake numbers command buffers from 1, so the default slot 1 is commandbuffer#2 and slot 2
    // is commandbuffer#3 in the expected logs.
    const CommandBuffer& slotBuffer() { return command_buffers[slot]; }

    Result<void> record(VkExtent2D extent, std::uint32_t image_index) {
        // currentFrame follows the slot, and so does the descriptor set the frame binds: slot 1
        // binds set#2 and slot 2 binds set#3.
        currentFrame = slot;
        // Stderr is captured for the whole call and released before its text is read, so even a
        // failing recording must print nothing.
        testing::StderrCapture quiet;
        auto recorded = recordCommandBuffer(renderer(), slotBuffer(), *vertex_buffer, extent, pipeline, pipeline_layout,
                                            descriptor_sets, image_index);
        quiet.restore();
        EXPECT_EQ(quiet.text(), "") << "the recording prints nothing";
        return recorded;
    }

    // Only vkCmd events, so the begin and end calls are left out: a full frame gives 10.
    Strings recordedCommands() { return fake::eventsStartingWith("vkCmd"); }

    std::uint32_t slot = 1;
};

// extent sets viewport, scissor and render area; slot picks the command buffer and descriptor set;
// image_index picks the swapchain image and its view; events is the exact log.
struct FrameCase {
    const char* name;
    VkExtent2D extent;
    std::uint32_t slot;
    std::uint32_t image_index;
    Strings events;
};

// Names a failing case in gtest output by its name field.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// The acquired image and its view come from the image index (swapchain #1,
// views 1 to 3); the descriptor set from the slot (sets 1 to 3). The first
// barrier starts at colour-attachment output (0x400), the stage at which the
// submission waits for the acquired image, so the layout change follows that wait.
const FrameCase frame_cases[] = {
    {"FullHdIntoAnotherImageThanTheSlot",
     {1920, 1080},
     1,
     2,
     {
         "vkBeginCommandBuffer commandbuffer#2 flags 0 inheritance null",
         "vkCmdSetViewport commandbuffer#2 first 0 count 1: 0,0 1920x1080 depth 0..1",
         "vkCmdSetScissor commandbuffer#2 first 0 count 1: 0,0 1920x1080",
         "vkCmdPipelineBarrier commandbuffer#2 stages 0x400 -> 0x400 flags 0 memory 0 buffer 0 image 1: image#1.2 "
         "access 0x0 -> 0x100 layout 0 -> 2 families 0 -> 0 aspect 0x1 mips 0+1 layers 0+1",
         "vkCmdBeginRenderingKHR commandbuffer#2 flags 0 area 0,0 1920x1080 layers 1 view mask 0 colour 1: view#3 "
         "layout 2 resolve 0 null 0 load 1 store 0 clear 0,0,0,0 depth null stencil null",
         "vkCmdBindPipeline commandbuffer#2 point 0 0x77",
         "vkCmdBindDescriptorSets commandbuffer#2 point 0 layout 0x88 first 0 count 1: set#2 dynamic 0",
         "vkCmdBindVertexBuffers commandbuffer#2 first 0 count 1: buffer#1 at 0",
         "vkCmdDraw commandbuffer#2 vertices 6 instances 1 first 0 0",
         "vkCmdEndRenderingKHR commandbuffer#2",
         "vkCmdPipelineBarrier commandbuffer#2 stages 0x400 -> 0x2000 flags 0 memory 0 buffer 0 image 1: image#1.2 "
         "access 0x100 -> 0x0 layout 2 -> 1000001002 families 0 -> 0 aspect 0x1 mips 0+1 layers 0+1",
         "vkEndCommandBuffer commandbuffer#2",
     }},
    {"ASmallerWindowIntoTheFirstImage",
     {1280, 720},
     2,
     0,
     {
         "vkBeginCommandBuffer commandbuffer#3 flags 0 inheritance null",
         "vkCmdSetViewport commandbuffer#3 first 0 count 1: 0,0 1280x720 depth 0..1",
         "vkCmdSetScissor commandbuffer#3 first 0 count 1: 0,0 1280x720",
         "vkCmdPipelineBarrier commandbuffer#3 stages 0x400 -> 0x400 flags 0 memory 0 buffer 0 image 1: image#1.0 "
         "access 0x0 -> 0x100 layout 0 -> 2 families 0 -> 0 aspect 0x1 mips 0+1 layers 0+1",
         "vkCmdBeginRenderingKHR commandbuffer#3 flags 0 area 0,0 1280x720 layers 1 view mask 0 colour 1: view#1 "
         "layout 2 resolve 0 null 0 load 1 store 0 clear 0,0,0,0 depth null stencil null",
         "vkCmdBindPipeline commandbuffer#3 point 0 0x77",
         "vkCmdBindDescriptorSets commandbuffer#3 point 0 layout 0x88 first 0 count 1: set#3 dynamic 0",
         "vkCmdBindVertexBuffers commandbuffer#3 first 0 count 1: buffer#1 at 0",
         "vkCmdDraw commandbuffer#3 vertices 6 instances 1 first 0 0",
         "vkCmdEndRenderingKHR commandbuffer#3",
         "vkCmdPipelineBarrier commandbuffer#3 stages 0x400 -> 0x2000 flags 0 memory 0 buffer 0 image 1: image#1.0 "
         "access 0x100 -> 0x0 layout 2 -> 1000001002 families 0 -> 0 aspect 0x1 mips 0+1 layers 0+1",
         "vkEndCommandBuffer commandbuffer#3",
     }},
};

class RecordedFrame : public Recording, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(RecordedFrame, RecordsTheWholeFrameInOrder) {
    // The slot is set before record, which reads it for both currentFrame and the command buffer.
    slot = GetParam().slot;
    ASSERT_TRUE(record(GetParam().extent, GetParam().image_index).has_value());
    EXPECT_EQ(vk().events, GetParam().events);
    // After a successful recording the fake counts the slot's buffer among those ready to execute.
    EXPECT_TRUE(fake::frameDriver().executable.contains(vulkanOf(slotBuffer().backend, "")));
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordedFrame, ::testing::ValuesIn(frame_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A VkResult the fake returns and the Error the recording must report for it.
struct FailureCase {
    VkResult result;
    Error error;
};

class FailedBegin : public Recording, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedBegin, RecordsNothingAndReturnsTheError) {
    // Every vkBeginCommandBuffer call fails with the case's result.
    vk().results["vkBeginCommandBuffer"] = GetParam().result;
    const auto recorded = record({1920, 1080}, 0);
    ASSERT_FALSE(recorded.has_value());
    EXPECT_EQ(recorded.error(), GetParam().error);
    // The begin call is logged, and nothing is recorded after it fails.
    EXPECT_EQ(vk().events, Strings{"vkBeginCommandBuffer commandbuffer#2 flags 0 inheritance null"});
}

class FailedEnd : public Recording, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedEnd, ReturnsTheErrorAfterTheWholeRecording) {
    vk().results["vkEndCommandBuffer"] = GetParam().result;
    const auto recorded = record({1920, 1080}, 0);
    ASSERT_FALSE(recorded.has_value());
    EXPECT_EQ(recorded.error(), GetParam().error);
    // A failed end still comes after all 10 commands, so the error is only known once the whole
    // frame has been recorded.
    EXPECT_EQ(recordedCommands().size(), 10u);
    EXPECT_EQ(vk().events.back(), "vkEndCommandBuffer commandbuffer#2");
}

// Results with no matching Error come back as Unknown, including VK_NOT_READY, which is not an
// error code yet still counts as a failure here.
const FailureCase failure_cases[] = {
    {VK_ERROR_OUT_OF_HOST_MEMORY, Error::OutOfHostMemory},
    {VK_ERROR_OUT_OF_DEVICE_MEMORY, Error::OutOfDeviceMemory},
    {VK_ERROR_DEVICE_LOST, Error::Unknown},
    {VK_NOT_READY, Error::Unknown},
};

std::string failureName(const ::testing::TestParamInfo<FailureCase>& info) {
    // Two cases share Error::Unknown, so the index after From keeps their test names apart.
    return std::string(errorName(info.param.error)) + "From" + std::to_string(info.index);
}

// The same results are tried on both the begin and the end call.
INSTANTIATE_TEST_SUITE_P(Results, FailedBegin, ::testing::ValuesIn(failure_cases), failureName);
INSTANTIATE_TEST_SUITE_P(Results, FailedEnd, ::testing::ValuesIn(failure_cases), failureName);

using RecordingDeathTest = Recording;

TEST_F(RecordingDeathTest, ACommandBufferThatWasNeverMadeStopsTheProgram) {
    // A value-initialised record with no Vulkan command buffer behind it.
    const CommandBuffer never_made{};
    // EXPECT_DEATH runs the call in a child process and matches the message against what that
    // process writes to stderr.
    EXPECT_DEATH((void)beginCommandBuffer(renderer(), never_made),
                 "a command buffer record without its Vulkan command buffer");
    // This one has a backend, but its handle is VK_NULL_HANDLE, which end must also refuse, with
    // its own message.
    const CommandBuffer null_handle{vulkanBackend<VkCommandBuffer>(VK_NULL_HANDLE)};
    EXPECT_DEATH((void)endCommandBuffer(renderer(), null_handle),
                 "a recording on a command buffer that does not exist");
}

} // namespace
} // namespace ostrel
