#pragma once

// Memory for the audio engine's and the sound's records, taken from the
// program's Allocator. The hooks remember each block's size by address, so they
// can serve callers that free by address alone, and they stop the program
// rather than ever handing out a null block.

#include "core/allocator.hpp"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace ostrel {

class AudioMemoryHooks {
public:
    static constexpr std::size_t block_alignment = 16;

    // Requires the hooks not to be set up; reserves room for 16 blocks at once.
    void setUp(Allocator allocator);
    // Requires every block to have been freed; returns the table's storage.
    void release();

    void* allocate(std::size_t size);
    void* resize(void* block, std::size_t new_size);
    void free(void* block);

    std::size_t blockCount();
    // The recorded size of a live block (for checks).
    std::optional<std::size_t> blockSize(const void* block);

private:
    // Open addressing with linear probing; deletion shifts entries back, so
    // there are no tombstones.
    struct Entry {
        std::uintptr_t address; // 0: empty slot
        std::size_t size;
    };

    void reserve(std::size_t slots);
    Entry* find(std::uintptr_t address);
    void insert(std::uintptr_t address, std::size_t size);
    std::size_t remove(std::uintptr_t address);
    std::size_t home(std::uintptr_t address) const;

    std::mutex mutex_;
    std::optional<Allocator> allocator_;
    Entry* slots_ = nullptr;
    std::size_t slotCount_ = 0; // a power of two, or 0
    std::size_t used_ = 0;
};

// The program's one set of audio hooks.
extern AudioMemoryHooks audioMemoryHooks;

} // namespace ostrel
