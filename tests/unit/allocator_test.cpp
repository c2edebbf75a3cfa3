/*
 * Tests the general purpose allocator, the List container built on it, and the audio memory hooks.
 * GeneralPurposeAllocator hands out Allocator values whose alloc, create, free and raw calls all
 * go through it. Its deinit returns true when blocks are still live and reports the leaked one on
 * stderr. List grows through any Allocator and reports OutOfMemory. AudioMemoryHooks keep a table
 * of the blocks they hand out, which must be emptied before release. Death tests check that misuse
 * aborts with a telling message.
 */
#include "core/general_purpose_allocator.hpp"
#include "core/list.hpp"
#include "runtime/audio_memory_hooks.hpp"
#include "tests/support/output_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

using testing::StderrCapture;

// The block is freed before the capture starts, so deinit finds nothing live, returns false and
// writes nothing at all.
TEST(GeneralPurposeAllocator, AnEmptyShutDownReportsNothing) {
    GeneralPurposeAllocator gpa;
    const Allocator allocator = gpa.allocator();
    auto block = allocator.alloc<std::uint64_t>(10);
    ASSERT_TRUE(block);
    allocator.free(*block);

    StderrCapture capture;
    EXPECT_FALSE(gpa.deinit());
    EXPECT_EQ(capture.text(), "");
}

TEST(GeneralPurposeAllocator, ALeakedBlockGivesExactlyOneLine) {
    GeneralPurposeAllocator gpa;
    const Allocator allocator = gpa.allocator();
    auto kept = allocator.create<double>();
    auto returned = allocator.create<double>();
    ASSERT_TRUE(kept && returned);
    allocator.destroy(*returned);

    StderrCapture capture;
    EXPECT_TRUE(gpa.deinit());
    const std::string text = capture.text();

    char address[32];
    // %lx prints the address in hex without a prefix, so the expected text supplies the "0x" that
    // the allocator's line carries.
    std::snprintf(address, sizeof address, "%lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(*kept)));
    EXPECT_TRUE(text.starts_with(std::string("error(gpa): memory address 0x") + address + " leaked: ")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_TRUE(text.ends_with("\n"));
}

// Each of the four threads gets its own copy of the one Allocator value and makes 2000
// allocate-and-free pairs, so every block is back by the join.
TEST(GeneralPurposeAllocator, ServesManyThreadsAtOnce) {
    GeneralPurposeAllocator gpa;
    const Allocator allocator = gpa.allocator();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([allocator] {
            for (int i = 0; i < 2000; ++i) {
                // i % 97 cycles the sizes through 0 to 96, so zero-length requests are made too
                // and must still give a block.
                auto block = allocator.alloc<char>(static_cast<std::size_t>(i % 97));
                ASSERT_TRUE(block);
                allocator.free(*block);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(gpa.liveCount(), 0u);
    EXPECT_FALSE(gpa.deinit());
}

TEST(GeneralPurposeAllocator, HonoursAlignment) {
    GeneralPurposeAllocator gpa;
    const Allocator allocator = gpa.allocator();
    for (std::size_t alignment : {1u, 16u, 64u, 4096u}) {
        void* block = allocator.rawAllocate(24, alignment);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u) << alignment;
        // The free repeats the allocation's length and alignment; the death test below shows a
        // different length aborts.
        allocator.rawFree(block, 24, alignment);
    }
    EXPECT_FALSE(gpa.deinit());
}

TEST(GeneralPurposeAllocatorDeathTest, RejectsAFreeWithTheWrongLength) {
    EXPECT_DEATH(
        {
            GeneralPurposeAllocator gpa;
            const Allocator allocator = gpa.allocator();
            void* block = allocator.rawAllocate(32, 8);
            allocator.rawFree(block, 16, 8);
        },
        "free with a length");
}

// An allocator that refuses every request, for the paths that run out of memory.
const AllocatorVTable refusing_vtable = {
    [](void*, std::size_t, std::size_t) -> void* { return nullptr; },
    [](void*, void*, std::size_t, std::size_t, std::size_t) { return false; },
    [](void*, void*, std::size_t, std::size_t) {},
};

// A hundred appends make the list grow several times; list.deinit hands its storage back, so the
// allocator reports no leak.
TEST(List, GrowsAndReturnsItsStorage) {
    GeneralPurposeAllocator gpa;
    List<std::uint32_t> list(gpa.allocator());
    for (std::uint32_t i = 0; i < 100; ++i)
        ASSERT_TRUE(list.append(i));
    ASSERT_EQ(list.size(), 100u);
    EXPECT_EQ(list[0], 0u);
    EXPECT_EQ(list[99], 99u);
    list.deinit();
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(gpa.deinit());
}

// The refusing vtable fails the first growth, so append reports OutOfMemory and the list stays
// empty; create fails the same way.
TEST(List, ReportsOutOfMemoryWhenItCannotGrow) {
    List<std::uint32_t> list(Allocator{nullptr, &refusing_vtable});
    const auto appended = list.append(1);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error(), Error::OutOfMemory);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(Allocator(nullptr, &refusing_vtable).create<int>().error(), Error::OutOfMemory);
}

class AudioHooks : public ::testing::Test {
protected:
    void SetUp() override { hooks.setUp(gpa.allocator()); }
    // A test that already released the hooks sets released, so the table is not released a second
    // time here.
    void TearDown() override {
        if (!released) {
            hooks.release();
            EXPECT_FALSE(gpa.deinit());
        }
    }

    GeneralPurposeAllocator gpa;
    AudioMemoryHooks hooks;
    bool released = false;
};

// Moving a block on resize retires the old pointer and carries its bytes; resize of nullptr
// allocates a new block.
TEST_F(AudioHooks, KeepTheTableExactThroughAllocateResizeAndFree) {
    void* a = hooks.allocate(100);
    void* b = hooks.allocate(7);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 16, 0u);
    EXPECT_EQ(hooks.blockCount(), 2u);

    std::memset(a, 0x5a, 100);
    void* grown = hooks.resize(a, 5000);
    EXPECT_EQ(hooks.blockCount(), 2u);
    EXPECT_EQ(hooks.blockSize(grown), 5000u);
    if (grown != a) {
        EXPECT_EQ(hooks.blockSize(a), std::nullopt);
    }
    EXPECT_EQ(static_cast<unsigned char*>(grown)[99], 0x5a) << "contents move with the block";

    void* shrunk = hooks.resize(grown, 10);
    EXPECT_EQ(hooks.blockSize(shrunk), 10u);

    void* fresh = hooks.resize(nullptr, 48);
    EXPECT_EQ(hooks.blockSize(fresh), 48u);
    EXPECT_EQ(hooks.blockCount(), 3u);

    // free(nullptr) leaves the count as it was.
    hooks.free(nullptr);
    hooks.free(shrunk);
    hooks.free(b);
    hooks.free(fresh);
    EXPECT_EQ(hooks.blockCount(), 0u);
    // The table itself was taken from gpa, so one block stays live until TearDown releases it.
    EXPECT_EQ(gpa.liveCount(), 1u) << "only the table's own storage is left";
}

TEST_F(AudioHooks, StayExactAcrossGrowthAndAnyOrderOfFrees) {
    // Enough blocks to outgrow the first table, freed in a shuffled order.
    std::vector<std::pair<void*, std::size_t>> blocks;
    for (std::size_t i = 0; i < 300; ++i)
        blocks.emplace_back(hooks.allocate(i + 1), i + 1);
    // The fixed seed 7 gives the same shuffled order on every run.
    std::mt19937 random(7);
    std::shuffle(blocks.begin(), blocks.end(), random);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Striding by 37 from i samples the blocks still live, e.g. for i = 0 the entries 0, 37,
        // ... 296, so lookups after each free are checked without a full pass.
        for (std::size_t j = i; j < blocks.size(); j += 37) {
            ASSERT_EQ(hooks.blockSize(blocks[j].first), blocks[j].second);
        }
        hooks.free(blocks[i].first);
        ASSERT_EQ(hooks.blockCount(), blocks.size() - i - 1);
    }
}

TEST_F(AudioHooks, ReleaseReturnsTheTableStorage) {
    hooks.free(hooks.allocate(64));
    hooks.release();
    // Marks the hooks released so that TearDown neither releases them again nor runs deinit a
    // second time.
    released = true;
    EXPECT_FALSE(gpa.deinit());
}

TEST(AudioHooksDeathTest, StopOnMisuse) {
    EXPECT_DEATH(
        {
            GeneralPurposeAllocator gpa;
            AudioMemoryHooks hooks;
            hooks.setUp(gpa.allocator());
            (void)hooks.allocate(8);
            hooks.release();
        },
        "blocks still live");
    // The foreign buffer is 16-byte aligned, so only the fact that it never came from allocate
    // sets it apart from a real block.
    EXPECT_DEATH(
        {
            GeneralPurposeAllocator gpa;
            AudioMemoryHooks hooks;
            hooks.setUp(gpa.allocator());
            alignas(16) static char foreign[16];
            hooks.free(foreign);
        },
        "not handed out");
    // setUp itself needs memory for its table, so a refusing allocator stops it right there.
    EXPECT_DEATH(
        {
            AudioMemoryHooks hooks;
            hooks.setUp(Allocator{nullptr, &refusing_vtable});
        },
        "out of memory");
}

} // namespace
} // namespace ostrel
