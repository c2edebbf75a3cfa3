/*
 * Keeps items_, size_ and capacity_ together with the allocator the list was built with. append
 * and resize grow through ensureCapacity, which allocates a fresh array, copies the live items
 * with memcpy and returns the old array to that same allocator. List has no destructor, so its
 * storage is returned only through deinit; clear keeps the storage.
 */
#pragma once

// A growable list of plain values whose storage comes from an Allocator. Growth
// is fallible and says so (OutOfMemory) instead of throwing; an empty list owns
// no storage.

#include "core/allocator.hpp"
#include "core/console.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <type_traits>

namespace ostrel {

template <class T> class List {
    // Required because items are moved with memcpy and never have destructors run.
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    List() = default;
    explicit List(Allocator allocator) : allocator_(allocator) {}

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T* data() { return items_; }
    const T* data() const { return items_; }
    T* begin() { return items_; }
    T* end() { return items_ + size_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + size_; }
    std::span<T> items() { return {items_, size_}; }
    std::span<const T> items() const { return {items_, size_}; }
    T& operator[](std::size_t i) {
        check(i < size_, "list index out of range");
        return items_[i];
    }
    const T& operator[](std::size_t i) const {
        check(i < size_, "list index out of range");
        return items_[i];
    }

    // Grows to exactly `wanted`, with no rounding; if allocation fails the list keeps its old
    // storage and contents.
    Result<void> ensureCapacity(std::size_t wanted) {
        if (wanted <= capacity_) return {};
        auto grown = allocator_.alloc<T>(wanted);
        if (!grown) return fail(grown.error());
        // Only the size_ live items are copied; slots from size_ up to capacity_ hold nothing
        // meaningful.
        if (size_ != 0) std::memcpy(grown->data(), items_, size_ * sizeof(T));
        // The old array is freed only after the copy, so a failed allocation above never loses
        // items.
        releaseStorage();
        items_ = grown->data();
        capacity_ = wanted;
        return {};
    }

    Result<void> append(const T& value) {
        if (size_ == capacity_) {
            // Capacity doubles, starting at 8: 0 becomes 8, then 16, then 32.
            if (auto grown = ensureCapacity(std::max<std::size_t>(8, capacity_ * 2)); !grown) return grown;
        }
        items_[size_++] = value;
        return {};
    }

    // Sets the length; new entries are value-initialised.
    Result<void> resize(std::size_t length) {
        if (auto grown = ensureCapacity(length); !grown) return grown;
        for (std::size_t i = size_; i < length; ++i)
            items_[i] = T{};
        // Shrinking only moves size_ and keeps the capacity.
        size_ = length;
        return {};
    }

    void clear() { size_ = 0; }

    // Returns the storage to the allocator; the list is empty afterwards.
    void deinit() {
        releaseStorage();
        items_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }

private:
    void releaseStorage() {
        // Frees the full capacity, which is the length alloc was given; GeneralPurposeAllocator's
        // free checks that length.
        if (items_ != nullptr) allocator_.free(std::span<T>(items_, capacity_));
    }

    Allocator allocator_{};
    T* items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace ostrel
