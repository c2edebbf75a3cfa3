#pragma once

// The program's general-purpose allocator: thread-safe, and it remembers every
// live block with a short trace of where it was taken, so that the shut-down
// can name each leak.

#include "core/allocator.hpp"

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace ostrel {

class GeneralPurposeAllocator {
public:
    GeneralPurposeAllocator() = default;
    GeneralPurposeAllocator(const GeneralPurposeAllocator&) = delete;
    GeneralPurposeAllocator& operator=(const GeneralPurposeAllocator&) = delete;

    Allocator allocator() { return {this, &vtable}; }

    // The leak check: one "error(gpa): ..." line per live block, in the order
    // they were taken; returns true when there was any. Live blocks are
    // released with the bookkeeping, so the allocator ends empty either way.
    bool deinit();

    std::size_t liveCount();

private:
    static constexpr std::size_t trace_depth = 6;

    struct Block {
        std::size_t length;
        std::size_t alignment;
        std::uint64_t serial;
        std::array<void*, trace_depth> trace;
        int frames;
    };

    static void* allocate(void* state, std::size_t length, std::size_t alignment);
    static bool resize(void* state, void* block, std::size_t length, std::size_t alignment, std::size_t new_length);
    static void free(void* state, void* block, std::size_t length, std::size_t alignment);
    static const AllocatorVTable vtable;

    std::mutex mutex_;
    std::unordered_map<void*, Block> live_;
    std::uint64_t nextSerial_ = 0;
};

} // namespace ostrel
