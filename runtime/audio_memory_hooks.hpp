#pragma once

// Memory for the audio engine's and the sound's records, taken from the
// program's Allocator. The hooks remember each block's size by address, so they
// can serve callers that free by address alone, and they stop the program
// rather than ever handing out a null block.

#include "core/allocator.hpp"
#include "core/console.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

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
    // A standard-library allocator over the hooks' Allocator for their own
    // table. Running out of memory stops the program, as it does for the
    // blocks themselves, so the table never throws.
    template <class T> struct StoppingAllocator {
        using value_type = T;

        Allocator allocator;

        explicit StoppingAllocator(Allocator from) : allocator(from) {}
        template <class U> StoppingAllocator(const StoppingAllocator<U>& other) : allocator(other.allocator) {}

        T* allocate(std::size_t count) {
            void* block = count > SIZE_MAX / sizeof(T) ? nullptr : allocator.rawAllocate(count * sizeof(T), alignof(T));
            if (block == nullptr) fatalStop("audio memory hooks: out of memory");
            return static_cast<T*>(block);
        }
        void deallocate(T* records, std::size_t count) { allocator.rawFree(records, count * sizeof(T), alignof(T)); }

        template <class U> bool operator==(const StoppingAllocator<U>& other) const {
            return allocator.state == other.allocator.state && allocator.vtable == other.allocator.vtable;
        }
    };

    using Sizes = std::unordered_map<const void*, std::size_t, std::hash<const void*>, std::equal_to<const void*>,
                                     StoppingAllocator<std::pair<const void* const, std::size_t>>>;

    // Takes the block's entry out of the table and gives its size.
    std::size_t forget(const void* block);

    std::mutex mutex_;
    std::optional<Allocator> allocator_;
    std::optional<Sizes> sizes_;
};

// The program's one set of audio hooks.
extern AudioMemoryHooks audioMemoryHooks;

} // namespace ostrel
