// Queue, command-pool and command-buffer records, against the fake driver.

#include "tests/unit/vk_fake_driver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

using Strings = std::vector<std::string>;

class Commands : public fake::FakeRendererTest {
protected:
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void; on failure an empty CommandPool comes back and the caller's own checks then fail.
    CommandPool makePool() {
        auto pool = createCommandPool(renderer(), getQueue(renderer(), QueueKind::graphics));
        EXPECT_TRUE(pool.has_value());
        return pool.value_or(CommandPool{});
    }
};

TEST_F(Commands, TheGraphicsQueueIsTheContextsAndNeedsNoCall) {
    const Queue queue = getQueue(renderer(), QueueKind::graphics);
    ASSERT_EQ(queue.backend.tag, BackendTag::vulkan);
    EXPECT_EQ(queue.backend.vulkan.handle, renderer().context.graphics_queue.handle);
    EXPECT_EQ(queue.backend.vulkan.family, renderer().context.graphics_queue.family);
    EXPECT_TRUE(vk().events.empty());
}

TEST_F(Commands, ThePresentQueueIsFetchedOnEveryCall) {
    // Present queues come from the renderer's present_family, here 2.
    renderer().present_family = 2;
    for (int call = 0; call < 2; ++call) {
        const Queue queue = getQueue(renderer(), QueueKind::present);
        ASSERT_EQ(queue.backend.tag, BackendTag::vulkan);
        EXPECT_EQ(queue.backend.vulkan.handle, fake::queue(2));
        EXPECT_EQ(queue.backend.vulkan.family, 2u);
    }
    // Two calls give two identical vkGetDeviceQueue events, so nothing is cached between calls.
    EXPECT_EQ(vk().events, (Strings{"vkGetDeviceQueue family 2 index 0", "vkGetDeviceQueue family 2 index 0"}));
}

TEST_F(Commands, TheTwoMiddleKindsGiveANullQueueOfNoFamily) {
    for (const QueueKind kind : {QueueKind::unserved1, QueueKind::unserved2}) {
        const Queue queue = getQueue(renderer(), kind);
        ASSERT_EQ(queue.backend.tag, BackendTag::vulkan);
        EXPECT_EQ(queue.backend.vulkan.handle, VK_NULL_HANDLE);
        // All bits set marks no family; no driver call is made for these kinds.
        EXPECT_EQ(queue.backend.vulkan.family, 0xFFFFFFFFu);
    }
    EXPECT_TRUE(vk().events.empty());
}

TEST_F(Commands, APoolServesTheQueuesFamilyWithResettableBuffers) {
    const CommandPool pool = makePool();
    ASSERT_EQ(pool.backend.tag, BackendTag::vulkan);
    ASSERT_EQ(vk().command_pool_requests.size(), 1u);
    const VkCommandPoolCreateInfo& info = vk().command_pool_requests[0];
    EXPECT_EQ(info.sType, VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    EXPECT_EQ(info.pNext, nullptr);
    EXPECT_EQ(info.flags, VkCommandPoolCreateFlags{VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT});
    // Family 0 is the graphics family of the fake context, which the pool takes from the queue it
    // was given.
    EXPECT_EQ(info.queueFamilyIndex, 0u);
    destroyCommandPool(renderer(), pool);
    // commandpool#1 is the first pool the fake made, the one created above.
    EXPECT_EQ(fake::eventsStartingWith("vkDestroyCommandPool"), Strings{"vkDestroyCommandPool commandpool#1"});
}

struct PoolFailureCase {
    const char* name;
    VkResult result;
    Error returned;
};

void PrintTo(const PoolFailureCase& c, std::ostream* os) { *os << c.name; }

// vkCreateCommandPool failures map by result: the two memory errors keep their names, everything
// else becomes Unknown.
const PoolFailureCase pool_failure_cases[] = {
    {"OutOfHostMemory", VK_ERROR_OUT_OF_HOST_MEMORY, Error::OutOfHostMemory},
    {"OutOfDeviceMemory", VK_ERROR_OUT_OF_DEVICE_MEMORY, Error::OutOfDeviceMemory},
    {"AnyOtherFailure", VK_ERROR_DEVICE_LOST, Error::Unknown},
};

class FailingPool : public Commands, public ::testing::WithParamInterface<PoolFailureCase> {};

TEST_P(FailingPool, ReturnsTheResultsError) {
    // The fake returns the result stored under a command's name instead of succeeding.
    vk().results["vkCreateCommandPool"] = GetParam().result;
    const auto pool = createCommandPool(renderer(), getQueue(renderer(), QueueKind::graphics));
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(errorName(pool.error()), errorName(GetParam().returned));
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingPool, ::testing::ValuesIn(pool_failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class CommandBufferLevel : public Commands, public ::testing::WithParamInterface<bool> {};

TEST_P(CommandBufferLevel, BuffersComeInTheOrderVulkanWroteThem) {
    const bool secondary = GetParam();
    const CommandPool pool = makePool();
    // Taken after the pool exists, so only the allocations of allocateCommandBuffers are counted.
    const std::size_t live_before = memory.live();

    auto list = allocateCommandBuffers(renderer(), allocator(), pool, secondary, 3);
    ASSERT_TRUE(list.has_value()) << errorName(list.error());
    ASSERT_EQ(list->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ((*list)[i].backend.tag, BackendTag::vulkan);
        // The fake names handles in creation order, so record i must hold the i-th handle Vulkan
        // wrote.
        EXPECT_EQ(fake::nameOf((*list)[i].backend.vulkan), "commandbuffer#" + std::to_string(i + 1));
    }
    const VkCommandBufferAllocateInfo& info = vk().command_buffer_requests.at(0);
    EXPECT_EQ(info.sType, VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    EXPECT_EQ(info.pNext, nullptr);
    EXPECT_EQ(info.level, secondary ? VK_COMMAND_BUFFER_LEVEL_SECONDARY : VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    EXPECT_EQ(info.commandBufferCount, 3u);
    EXPECT_EQ(memory.live(), live_before + 1) << "only the list stays; the handle array went back";

    vk().events.clear();
    // Each handle goes back in its own vkFreeCommandBuffers call of count 1, in list order, and
    // the record list of three CommandBuffer records is returned last.
    freeCommandBuffers(renderer(), allocator(), pool, 3, *list);
    EXPECT_EQ(vk().events, (Strings{
                               "vkFreeCommandBuffers commandpool#1 1 commandbuffer#1",
                               "vkFreeCommandBuffers commandpool#1 1 commandbuffer#2",
                               "vkFreeCommandBuffers commandpool#1 1 commandbuffer#3",
                               "free " + std::to_string(3 * sizeof(CommandBuffer)),
                           }));
    destroyCommandPool(renderer(), pool);
}

INSTANTIATE_TEST_SUITE_P(Levels, CommandBufferLevel, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Secondary" : "Primary"; });

struct AllocationFailureCase {
    const char* name;
    // Refuse the host allocation with this number, or fail the Vulkan call.
    std::optional<std::size_t> refused;
    VkResult result;
    Error returned;
    Strings after;
};

void PrintTo(const AllocationFailureCase& c, std::ostream* os) { *os << c.name; }

// Both sizes assume the count of 2 passed at allocation below: two Vulkan handles and two
// CommandBuffer records.
const std::string handles_freed = "free " + std::to_string(2 * sizeof(VkCommandBuffer));
const std::string list_freed = "free " + std::to_string(2 * sizeof(CommandBuffer));

// allocateCommandBuffers takes the handle array, then the record list, then calls Vulkan. Refusing
// allocation 0 fails before anything exists; refusing 1 gives back the handle array; a Vulkan
// failure returns the list, then the handles, newest first. VK_ERROR_FRAGMENTED_POOL is not mapped
// to a named error and becomes Unknown.
const AllocationFailureCase allocation_failure_cases[] = {
    {"HandleArray", 0, VK_SUCCESS, Error::OutOfMemory, {}},
    {"RecordList", 1, VK_SUCCESS, Error::OutOfMemory, {handles_freed}},
    {"VulkanOutOfHostMemory",
     std::nullopt,
     VK_ERROR_OUT_OF_HOST_MEMORY,
     Error::OutOfHostMemory,
     {"vkAllocateCommandBuffers commandpool#1 2", list_freed, handles_freed}},
    {"VulkanAnyOtherFailure",
     std::nullopt,
     VK_ERROR_FRAGMENTED_POOL,
     Error::Unknown,
     {"vkAllocateCommandBuffers commandpool#1 2", list_freed, handles_freed}},
};

class FailingCommandBuffers : public Commands, public ::testing::WithParamInterface<AllocationFailureCase> {};

TEST_P(FailingCommandBuffers, LeaveNothingBehind) {
    const AllocationFailureCase& c = GetParam();
    const CommandPool pool = makePool();
    const std::size_t live_before = memory.live();
    // allocations is the number taken so far, so adding the row's offset picks that allocation
    // within this call: 0 the first, 1 the second.
    if (c.refused) memory.refuse_allocation = memory.allocations + *c.refused;
    // Set in every row; with VK_SUCCESS the host refusal alone makes the call fail.
    vk().results["vkAllocateCommandBuffers"] = c.result;
    // Cleared after pool creation so only this call's events are compared.
    vk().events.clear();

    const auto list = allocateCommandBuffers(renderer(), allocator(), pool, false, 2);
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(errorName(list.error()), errorName(c.returned));
    EXPECT_EQ(vk().events, c.after);
    EXPECT_EQ(memory.live(), live_before);
    destroyCommandPool(renderer(), pool);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingCommandBuffers, ::testing::ValuesIn(allocation_failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct QueueWaitCase {
    const char* name;
    VkResult result;
    std::optional<Error> failure;
};

void PrintTo(const QueueWaitCase& c, std::ostream* os) { *os << c.name; }

const QueueWaitCase queue_wait_cases[] = {
    {"Idle", VK_SUCCESS, std::nullopt},
    {"DeviceLost", VK_ERROR_DEVICE_LOST, Error::DeviceLost},
    {"AnyOtherFailure", VK_ERROR_SURFACE_LOST_KHR, Error::Unknown},
};

class QueueWait : public Commands, public ::testing::WithParamInterface<QueueWaitCase> {};

TEST_P(QueueWait, ReportsAFailureWithoutRaisingIt) {
    vk().results["vkQueueWaitIdle"] = GetParam().result;
    // The +1 points at the fail call on the next line, whose origin is recorded, so the two lines
    // must stay adjacent; the error value is discarded and only its origin matters.
    const auto earlier_error_line = std::source_location::current().line() + 1;
    (void)fail(Error::NoSuitableMemoryType);

    // nullopt means the queue went idle; otherwise the mapped error comes back.
    const std::optional<Error> failure = waitQueueIdle(renderer(), getQueue(renderer(), QueueKind::graphics));
    EXPECT_EQ(failure, GetParam().failure);
    EXPECT_EQ(vk().events, Strings{"vkQueueWaitIdle queue#0"});
    // The last origin is still the earlier fail's, so waitQueueIdle reports its failure without
    // recording one of its own.
    EXPECT_EQ(lastErrorOrigin().where.line(), earlier_error_line);
}

INSTANTIATE_TEST_SUITE_P(Cases, QueueWait, ::testing::ValuesIn(queue_wait_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Commands, ARecordWithoutItsVulkanObjectStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An empty CommandPool carries no Vulkan pool, so destroyCommandPool must stop.
    EXPECT_DEATH(destroyCommandPool(renderer(), CommandPool{}), "a command pool record without its Vulkan pool");
}

} // namespace
} // namespace ostrel
