// The frame slots' semaphores and fences, against the fake driver.

#include "tests/support/output_capture.hpp"
#include "tests/unit/vk_fake_driver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

using Strings = std::vector<std::string>;

class SyncObjects : public fake::FakeRendererTest {
protected:
    Strings slotObjects() {
        Strings names;
        for (std::uint32_t slot = 0; slot < max_frames_in_flight; ++slot) {
            names.push_back(imageAvailableSemaphores[slot] == VK_NULL_HANDLE
                                ? "null"
                                : fake::nameOf(imageAvailableSemaphores[slot]));
            names.push_back(renderFinishedSemaphores[slot] == VK_NULL_HANDLE
                                ? "null"
                                : fake::nameOf(renderFinishedSemaphores[slot]));
            names.push_back(inFlightFences[slot] == VK_NULL_HANDLE ? "null" : fake::nameOf(inFlightFences[slot]));
        }
        return names;
    }
    Strings syncEvents() {
        Strings kept;
        for (const std::string& event : vk().events) {
            if (event.find("Semaphore") != std::string::npos || event.find("Fence") != std::string::npos) {
                kept.push_back(event);
            }
        }
        return kept;
    }
};

class SlotsInUse : public SyncObjects, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(SlotsInUse, GetTheirThreeObjectsInOrderAndTheRestStayNull) {
    const std::uint32_t frames = GetParam();
    framesInFlight = frames;
    testing::StderrCapture capture;
    ASSERT_TRUE(createSyncObjects(renderer()).has_value());
    capture.restore();
    EXPECT_EQ(capture.text(), "");

    Strings made;
    Strings held;
    Strings destroyed;
    for (std::uint32_t slot = 0; slot < max_frames_in_flight; ++slot) {
        const bool used = slot < frames;
        const std::string image_available = "semaphore#" + std::to_string(2 * slot + 1);
        const std::string render_finished = "semaphore#" + std::to_string(2 * slot + 2);
        const std::string fence = "fence#" + std::to_string(slot + 1);
        held.insert(held.end(),
                    {used ? image_available : "null", used ? render_finished : "null", used ? fence : "null"});
        if (!used) continue;
        made.insert(made.end(), {"vkCreateSemaphore " + image_available, "vkCreateSemaphore " + render_finished,
                                 "vkCreateFence " + fence});
        destroyed.insert(destroyed.end(), {"vkDestroySemaphore " + image_available,
                                           "vkDestroySemaphore " + render_finished, "vkDestroyFence " + fence});
    }
    EXPECT_EQ(syncEvents(), made);
    EXPECT_EQ(slotObjects(), held);
    EXPECT_EQ(vk().fence_flags, std::vector<VkFenceCreateFlags>(frames, VK_FENCE_CREATE_SIGNALED_BIT))
        << "every fence starts signalled, so each slot's first wait returns at once";
    EXPECT_EQ(vk().semaphore_flags, std::vector<VkSemaphoreCreateFlags>(2 * frames, 0));

    vk().events.clear();
    destroySyncObjects(renderer());
    EXPECT_EQ(syncEvents(), destroyed);
    EXPECT_EQ(slotObjects(), Strings(3 * max_frames_in_flight, "null"));
}

INSTANTIATE_TEST_SUITE_P(Counts, SlotsInUse, ::testing::Values(0u, 1u, 3u, 8u),
                         [](const auto& info) { return std::to_string(info.param) + "Slots"; });

struct FailureCase {
    const char* name;
    std::string command;
    std::uint32_t call;
    VkResult result;
    Error returned;
    // Destroyed by the failing call itself, newest first.
    Strings undone;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const FailureCase failure_cases[] = {
    {"FenceOfSlot1",
     "vkCreateFence",
     1,
     VK_ERROR_OUT_OF_DEVICE_MEMORY,
     Error::OutOfDeviceMemory,
     {"vkDestroySemaphore semaphore#4", "vkDestroySemaphore semaphore#3", "vkDestroyFence fence#1",
      "vkDestroySemaphore semaphore#2", "vkDestroySemaphore semaphore#1"}},
    {"RenderFinishedSemaphoreOfSlot2",
     "vkCreateSemaphore",
     5,
     VK_ERROR_OUT_OF_HOST_MEMORY,
     Error::OutOfHostMemory,
     {"vkDestroySemaphore semaphore#5", "vkDestroyFence fence#2", "vkDestroySemaphore semaphore#4",
      "vkDestroySemaphore semaphore#3", "vkDestroyFence fence#1", "vkDestroySemaphore semaphore#2",
      "vkDestroySemaphore semaphore#1"}},
    {"TheVeryFirstObject", "vkCreateSemaphore", 0, VK_ERROR_DEVICE_LOST, Error::Unknown, {}},
};

class FailingSyncObject : public SyncObjects, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingSyncObject, PrintsOnceAndDestroysWhatTheCallMadeNewestFirst) {
    const FailureCase& c = GetParam();
    framesInFlight = 3;
    vk().results_by_call[c.command][c.call] = c.result;

    testing::StderrCapture capture;
    const auto made = createSyncObjects(renderer());
    capture.restore();

    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(errorName(made.error()), errorName(c.returned));
    EXPECT_EQ(capture.text(), "failed to create synchronization objects for a frame!\n");
    Strings undone;
    for (const std::string& event : syncEvents()) {
        if (event.starts_with("vkDestroy")) undone.push_back(event);
    }
    EXPECT_EQ(undone, c.undone);
    EXPECT_EQ(slotObjects(), Strings(3 * max_frames_in_flight, "null"));
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingSyncObject, ::testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ostrel
