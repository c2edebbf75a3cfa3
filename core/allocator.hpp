#pragma once

// The one allocation interface of the program: an opaque state and three
// operations. Everything that allocates is handed an Allocator explicitly, so
// every byte the program takes is visible to the end-of-run leak check.

#include "core/error.hpp"

#include <cstddef>
#include <new>
#include <span>
#include <type_traits>

namespace ostrel {

struct AllocatorVTable {
    // A block of `length` bytes at `alignment` (a power of two), or null.
    void* (*allocate)(void* state, std::size_t length, std::size_t alignment);
    // Gives the block `new_length` bytes in place; false leaves it unchanged.
    bool (*resize)(void* state, void* block, std::size_t length, std::size_t alignment, std::size_t new_length);
    // Returns a block with the length and alignment it was given.
    void (*free)(void* state, void* block, std::size_t length, std::size_t alignment);
};

struct Allocator {
    void* state = nullptr;
    const AllocatorVTable* vtable = nullptr;

    void* rawAllocate(std::size_t length, std::size_t alignment) const {
        return vtable->allocate(state, length, alignment);
    }
    bool rawResize(void* block, std::size_t length, std::size_t alignment, std::size_t new_length) const {
        return vtable->resize(state, block, length, alignment, new_length);
    }
    void rawFree(void* block, std::size_t length, std::size_t alignment) const {
        vtable->free(state, block, length, alignment);
    }

    // One record of T, its storage uninitialised (T is a plain record).
    template <class T> Result<T*> create() const {
        static_assert(std::is_trivially_destructible_v<T>);
        void* block = rawAllocate(sizeof(T), alignof(T));
        if (block == nullptr) return fail(Error::OutOfMemory);
        return static_cast<T*>(block);
    }
    template <class T> void destroy(T* record) const { rawFree(record, sizeof(T), alignof(T)); }

    // An array of `count` records of T, uninitialised.
    template <class T> Result<std::span<T>> alloc(std::size_t count) const {
        static_assert(std::is_trivially_destructible_v<T>);
        if (count > SIZE_MAX / sizeof(T)) return fail(Error::OutOfMemory);
        void* block = rawAllocate(count * sizeof(T), alignof(T));
        if (block == nullptr) return fail(Error::OutOfMemory);
        return std::span<T>(static_cast<T*>(block), count);
    }
    template <class T> void free(std::span<T> records) const {
        rawFree(records.data(), records.size_bytes(), alignof(T));
    }
};

} // namespace ostrel
