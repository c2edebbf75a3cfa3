// The frame slots' semaphores and fences and the swapchain images'
// render-finished semaphores, against the fake driver.

#include "tests/support/output_capture.hpp"
#include "tests/unit/vk_fake_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using Strings = std::vector<std::string>;

// The one line any failed sync-object creation prints, once per failure.
const std::string sync_line = "failed to create synchronization objects for a frame!\n";

// Lets handle arrays be compared as names, with unfilled entries shown as "null".
template <class Handle> std::string nameOrNull(Handle handle) {
    return handle == VK_NULL_HANDLE ? "null" : fake::nameOf(handle);
}

// The fake numbers semaphores from 1 in creation order, counted across slots and images alike.
std::string semaphore(std::uint32_t number) { return "semaphore#" + std::to_string(number); }

class SyncObjects : public fake::FakeRendererTest {
protected:
    // A swapchain of `images` images, as start-up makes it before the sync objects.
    void giveSwapchain(std::uint32_t images) {
        // Set before creation so the fake returns this many images.
        vk().swapchain_image_count = images;
        testing::StderrCapture quiet;
        ASSERT_TRUE(createSwapchain(renderer(), allocator(), fake::windowEvents()).has_value());
        ASSERT_TRUE(createImageViews(renderer()).has_value());
        // Clearing the events makes each later event list start at the sync objects.
        vk().events.clear();
    }

    // Captures stderr and logs what has been printed by each destroy as an
    // event of its own ("printed ..."), so the events show whether the line
    // came before the clean-up or after it.
    class PrintedInOrder {
    public:
        PrintedInOrder() {
            // The fake calls this hook before each destroy, so any text printed so far is logged
            // ahead of that destroy event.
            fake::driver().before_destroy = [this] { note(); };
        }
        // Must run before the object is destroyed: the last note catches text printed after the
        // final destroy, and the hook is cleared so it never calls into a dead object.
        std::string finish() {
            note();
            fake::driver().before_destroy = nullptr;
            capture_.restore();
            return capture_.text();
        }

    private:
        // seen_ counts the characters already logged, so each printed piece appears once, as its
        // own event.
        void note() {
            const std::string text = capture_.text();
            if (text.size() > seen_) fake::driver().events.push_back("printed " + text.substr(seen_));
            seen_ = text.size();
        }
        testing::StderrCapture capture_;
        std::size_t seen_ = 0;
    };

    Result<void> create(std::string& printed) {
        PrintedInOrder capture;
        auto made = createSyncObjects(renderer(), allocator());
        printed = capture.finish();
        return made;
    }

    Result<void> recreate(std::uint32_t images, std::string& printed) {
        vk().swapchain_image_count = images;
        PrintedInOrder capture;
        auto made = recreateSwapchain(renderer(), allocator(), fake::windowEvents());
        printed = capture.finish();
        return made;
    }

    // All eight slots: the image-available semaphore and the fence of each.
    Strings slotObjects() {
        Strings names;
        for (std::uint32_t slot = 0; slot < max_frames_in_flight; ++slot) {
            names.push_back(nameOrNull(imageAvailableSemaphores[slot]));
            names.push_back(nameOrNull(inFlightFences[slot]));
        }
        return names;
    }
    Strings renderFinished() {
        Strings names;
        for (const VkSemaphore semaphore : renderFinishedSemaphores)
            names.push_back(nameOrNull(semaphore));
        return names;
    }
    // Keeps semaphore and fence events plus the printed lines and drops the swapchain and view
    // events.
    Strings syncEvents() {
        Strings kept;
        for (const std::string& event : vk().events) {
            if (event.find("Semaphore") != std::string::npos || event.find("Fence") != std::string::npos ||
                event.starts_with("printed ")) {
                kept.push_back(event);
            }
        }
        return kept;
    }
};

struct Counts {
    std::uint32_t slots;
    std::uint32_t images;
};

class SlotsAndImages : public SyncObjects, public ::testing::WithParamInterface<Counts> {};

// Made per slot, then per image; destroyed in the same order.
TEST_P(SlotsAndImages, GetTheirObjectsInOrderAndTheRestStayNull) {
    const auto [slots, images] = GetParam();
    // A count of 0 leaves the Renderer without a swapchain.
    if (images > 0) giveSwapchain(images);
    framesInFlight = slots;
    std::string printed;
    ASSERT_TRUE(create(printed).has_value());
    EXPECT_EQ(printed, "");

    Strings made;
    Strings held;
    for (std::uint32_t slot = 0; slot < max_frames_in_flight; ++slot) {
        const bool used = slot < slots;
        const std::string fence = "fence#" + std::to_string(slot + 1);
        held.insert(held.end(), {used ? semaphore(slot + 1) : "null", used ? fence : "null"});
        if (used) made.insert(made.end(), {"vkCreateSemaphore " + semaphore(slot + 1), "vkCreateFence " + fence});
    }
    Strings per_image;
    for (std::uint32_t image = 0; image < images; ++image) {
        // Image semaphores are numbered after the slots' semaphores. For example, one slot and
        // three images give semaphore#1 for the slot and #2 to #4 for the images.
        per_image.push_back(semaphore(slots + image + 1));
        made.push_back("vkCreateSemaphore " + per_image.back());
    }
    EXPECT_EQ(syncEvents(), made);
    EXPECT_EQ(slotObjects(), held);
    EXPECT_EQ(renderFinished(), per_image);
    // One flag entry per fence made, so a slot count of 0 expects an empty list.
    EXPECT_EQ(vk().fence_flags, std::vector<VkFenceCreateFlags>(slots, VK_FENCE_CREATE_SIGNALED_BIT))
        << "every fence starts signalled, so each slot's first wait returns at once";
    EXPECT_EQ(vk().semaphore_flags, std::vector<VkSemaphoreCreateFlags>(slots + images, 0));

    vk().events.clear();
    destroySyncObjects(renderer());
    Strings destroyed;
    // Each create event becomes its destroy event, in the same order as creation.
    for (const std::string& event : made)
        destroyed.push_back("vkDestroy" + event.substr(std::string("vkCreate").size()));
    EXPECT_EQ(syncEvents(), destroyed);
    EXPECT_EQ(slotObjects(), Strings(2 * max_frames_in_flight, "null"));
    EXPECT_EQ(renderFinished(), Strings{});
}

// The cases cover no objects at all, fewer slots than images, and the full eight slots with ten
// images.
INSTANTIATE_TEST_SUITE_P(Counts, SlotsAndImages,
                         ::testing::Values(Counts{0, 0}, Counts{1, 1}, Counts{3, 3}, Counts{1, 3}, Counts{8, 8},
                                           Counts{8, 10}),
                         [](const auto& info) {
                             return std::to_string(info.param.slots) + "Slots" + std::to_string(info.param.images) +
                                    "Images";
                         });

const std::string printed_line = "printed " + sync_line;

// One row: which command fails, at which call counted from zero per command, with what result, and
// the events from the printed line onward.
struct FailureCase {
    const char* name;
    std::string command;
    std::uint32_t call;
    VkResult result;
    Error returned;
    // The line, then what the failing call itself destroyed, newest first.
    Strings after_failure;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Three slots and three images: slot objects semaphore#1..3 and fence#1..3,
// then the images' semaphore#4..6.
const FailureCase failure_cases[] = {
    {"FenceOfSlot1",
     "vkCreateFence",
     1,
     VK_ERROR_OUT_OF_DEVICE_MEMORY,
     Error::OutOfDeviceMemory,
     {printed_line, "vkDestroySemaphore semaphore#2", "vkDestroyFence fence#1", "vkDestroySemaphore semaphore#1"}},
    {"RenderFinishedSemaphoreOfImage1",
     "vkCreateSemaphore",
     4,
     VK_ERROR_OUT_OF_HOST_MEMORY,
     Error::OutOfHostMemory,
     {printed_line, "vkDestroySemaphore semaphore#4", "vkDestroyFence fence#3", "vkDestroySemaphore semaphore#3",
      "vkDestroyFence fence#2", "vkDestroySemaphore semaphore#2", "vkDestroyFence fence#1",
      "vkDestroySemaphore semaphore#1"}},
    {"TheVeryFirstObject", "vkCreateSemaphore", 0, VK_ERROR_DEVICE_LOST, Error::Unknown, {printed_line}},
};

class FailingSyncObject : public SyncObjects, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingSyncObject, PrintsOnceThenDestroysWhatTheCallMadeNewestFirst) {
    const FailureCase& c = GetParam();
    giveSwapchain(3);
    framesInFlight = 3;
    // With three slots, semaphores #1 to #3 come from calls 0 to 2 and the first image semaphore
    // from call 3. Call 4 of vkCreateSemaphore is therefore the second image's semaphore, and call
    // 1 of vkCreateFence is the second slot's fence. In each row the line is printed, then
    // everything already made is destroyed newest first.
    vk().results_by_call[c.command][c.call] = c.result;

    std::string printed;
    const auto made = create(printed);

    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(errorName(made.error()), errorName(c.returned));
    EXPECT_EQ(printed, sync_line);
    const Strings events = syncEvents();
    // The first event that isn't a create marks the failure, so the comparison covers the printed
    // line and all clean-up after it.
    const auto failure = std::find_if(events.begin(), events.end(),
                                      [](const std::string& event) { return !event.starts_with("vkCreate"); });
    EXPECT_EQ(Strings(failure, events.end()), c.after_failure);
    // After a failure no slot object or image semaphore stays live.
    EXPECT_EQ(slotObjects(), Strings(2 * max_frames_in_flight, "null"));
    EXPECT_EQ(renderFinished(), Strings{});
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingSyncObject, ::testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncObjects, NoRoomForTheImagesSemaphoresUndoesTheSlots) {
    giveSwapchain(3);
    framesInFlight = 2;
    // The slots take nothing from the allocator: the first allocation is the list.
    memory.refuse_allocation = memory.allocations;
    std::string printed;
    const auto made = create(printed);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), Error::OutOfMemory);
    EXPECT_EQ(printed, sync_line);
    EXPECT_EQ(syncEvents(),
              (Strings{"vkCreateSemaphore semaphore#1", "vkCreateFence fence#1", "vkCreateSemaphore semaphore#2",
                       "vkCreateFence fence#2", printed_line, "vkDestroyFence fence#2",
                       "vkDestroySemaphore semaphore#2", "vkDestroyFence fence#1", "vkDestroySemaphore semaphore#1"}));
}

// One row: the image count before and after recreation, and the semaphore and fence events
// recreation must produce.
struct RecreationCase {
    const char* name;
    std::uint32_t images_before;
    std::uint32_t images_after;
    // Semaphore and fence events of the recreation.
    Strings events;
};

void PrintTo(const RecreationCase& c, std::ostream* os) { *os << c.name; }

// Two slots: semaphore#1, fence#1, semaphore#2, fence#2, then the images'.
const RecreationCase recreation_cases[] = {
    {"TheSameCountKeepsThem", 3, 3, {}},
    {"MoreImages",
     3,
     5,
     {"vkDestroySemaphore semaphore#3", "vkDestroySemaphore semaphore#4", "vkDestroySemaphore semaphore#5",
      "vkCreateSemaphore semaphore#6", "vkCreateSemaphore semaphore#7", "vkCreateSemaphore semaphore#8",
      "vkCreateSemaphore semaphore#9", "vkCreateSemaphore semaphore#10"}},
    {"FewerImages",
     3,
     2,
     {"vkDestroySemaphore semaphore#3", "vkDestroySemaphore semaphore#4", "vkDestroySemaphore semaphore#5",
      "vkCreateSemaphore semaphore#6", "vkCreateSemaphore semaphore#7"}},
    {"BeyondTheEightSlots",
     2,
     9,
     {"vkDestroySemaphore semaphore#3", "vkDestroySemaphore semaphore#4", "vkCreateSemaphore semaphore#5",
      "vkCreateSemaphore semaphore#6", "vkCreateSemaphore semaphore#7", "vkCreateSemaphore semaphore#8",
      "vkCreateSemaphore semaphore#9", "vkCreateSemaphore semaphore#10", "vkCreateSemaphore semaphore#11",
      "vkCreateSemaphore semaphore#12", "vkCreateSemaphore semaphore#13"}},
};

class RecreationOfTheImages : public SyncObjects, public ::testing::WithParamInterface<RecreationCase> {};

// The slots' objects stay; the images' semaphores follow the image count,
// made after the old swapchain is gone.
TEST_P(RecreationOfTheImages, RemakesTheRenderFinishedSemaphoresWhenTheCountChanges) {
    const RecreationCase& c = GetParam();
    giveSwapchain(c.images_before);
    framesInFlight = 2;
    std::string printed;
    ASSERT_TRUE(create(printed).has_value());
    const Strings slots = slotObjects();
    vk().events.clear();

    ASSERT_TRUE(recreate(c.images_after, printed).has_value());
    EXPECT_EQ(printed, "");
    EXPECT_EQ(syncEvents(), c.events);
    EXPECT_EQ(slotObjects(), slots);
    EXPECT_EQ(renderFinishedSemaphores.size(), c.images_after);
    if (!c.events.empty()) {
        const auto events = vk().events;
        // first_remade is the first expected semaphore event, which is the destroy of an old image
        // semaphore.
        const auto first_remade = std::find(events.begin(), events.end(), c.events.front());
        EXPECT_LT(std::find(events.begin(), events.end(), "vkDestroySwapchainKHR swapchain#1"), first_remade)
            << "the old semaphores go only after the swapchain whose presentations waited on them";
    }

    vk().events.clear();
    destroySyncObjects(renderer());
    // Two slot semaphores plus one per image of the new swapchain.
    EXPECT_EQ(fake::eventsStartingWith("vkDestroySemaphore").size(), 2 + c.images_after);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecreationOfTheImages, ::testing::ValuesIn(recreation_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncObjects, AFailedRemakePrintsAndLeavesNoRenderFinishedSemaphoreLive) {
    giveSwapchain(3);
    framesInFlight = 2;
    std::string printed;
    ASSERT_TRUE(create(printed).has_value());
    vk().events.clear();
    // The third semaphore of the new set.
    vk().results_by_call["vkCreateSemaphore"][vk().calls["vkCreateSemaphore"] + 2] = VK_ERROR_OUT_OF_DEVICE_MEMORY;

    const auto made = recreate(4, printed);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), Error::OutOfDeviceMemory);
    EXPECT_EQ(printed, sync_line);
    EXPECT_EQ(syncEvents(), (Strings{"vkDestroySemaphore semaphore#3", "vkDestroySemaphore semaphore#4",
                                     "vkDestroySemaphore semaphore#5", "vkCreateSemaphore semaphore#6",
                                     "vkCreateSemaphore semaphore#7", printed_line, "vkDestroySemaphore semaphore#7",
                                     "vkDestroySemaphore semaphore#6"}));
    EXPECT_EQ(renderFinished(), Strings{});

    // The release that follows destroys the slots' objects and nothing twice.
    vk().events.clear();
    destroySyncObjects(renderer());
    // Only the slot objects remain, so the later release destroys each of them once and no image
    // semaphore a second time.
    EXPECT_EQ(syncEvents(), (Strings{"vkDestroySemaphore semaphore#1", "vkDestroyFence fence#1",
                                     "vkDestroySemaphore semaphore#2", "vkDestroyFence fence#2"}));
}

} // namespace
} // namespace ostrel
