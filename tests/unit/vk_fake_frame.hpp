#pragma once

// The frame commands of the fake driver: fence waits and resets, image
// acquisition, command-buffer recording, submission and presentation. They
// write to the fake driver's event log, take injected results from its
// `results` and `results_by_call` like the other fake commands, and model just
// enough of the GPU to catch a frame that could never finish: a fence wait on
// a fence that nothing will signal, a semaphore waited on that nothing
// signals, an acquisition into a semaphore still signalled, a command buffer
// submitted or recorded in the wrong state. Each of those fails the test.
//
// The GPU is instant: a successful submission signals its semaphores and
// fence at once.

#include "runtime/gpu_resources.hpp"
#include "tests/unit/vk_fake_driver.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ostrel::fake {

struct FrameDriver {
    // The image index each acquisition hands out, in turn; when used up, the
    // images go round in order.
    std::vector<std::uint32_t> image_indices;
    std::uint32_t next_image = 0;

    // Fences reset and not signalled since; every other fence counts as signalled.
    std::set<VkFence> unsignalled_fences;
    std::set<VkSemaphore> signalled_semaphores;
    // The semaphores that presentations waited for, each with the swapchain
    // and image it presented: the presentation engine may still hold one
    // until that image is acquired again or its swapchain is destroyed, and
    // a submission that signals it before then is invalid.
    std::map<VkSemaphore, std::pair<VkSwapchainKHR, std::uint32_t>> held_by_presentation;
    // Command buffers in the recording and the executable state.
    std::set<VkCommandBuffer> recording;
    std::set<VkCommandBuffer> executable;
};

FrameDriver& frameDriver();

// Points the frame commands of `table` at this driver and starts its model afresh.
void serveFrameCommands(DeviceDispatchTable& table);

// The handle's value in hexadecimal ("0x77"), for handles the fake did not make.
std::string hexName(const void* handle);

// A Renderer with what start-up makes for the frames, on the fake driver: a
// swapchain of images() images with their views and render-finished
// semaphores, frames() slots with their semaphores, fences, descriptor sets,
// uniform buffers and command buffers,
// the graphics queue, the vertex buffer, and the frame commands served. The
// pipeline and its layout are stand-in handles, which only the recording
// passes on. The event log starts empty; the tear-down releases all of it.
class FakeFrameTest : public FakeRendererTest {
protected:
    void SetUp() override;
    void TearDown() override;

    virtual std::uint32_t frames() const { return 3; }
    virtual std::uint32_t images() const { return 3; }

    Queue graphics_queue{};
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
    DescriptorSets descriptor_sets{};
    CommandPool command_pool{};
    Buffer* vertex_buffer = nullptr;
    UniformBuffers uniform_buffers{};
    CommandBufferList command_buffers;
    VkPipeline pipeline = reinterpret_cast<VkPipeline>(std::uintptr_t{0x77});
    VkPipelineLayout pipeline_layout = reinterpret_cast<VkPipelineLayout>(std::uintptr_t{0x88});

private:
    bool made_ = false;
};

} // namespace ostrel::fake
