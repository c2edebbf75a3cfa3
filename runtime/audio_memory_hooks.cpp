#include "runtime/audio_memory_hooks.hpp"

#include "core/console.hpp"

#include <algorithm>
#include <cstring>

namespace ostrel {

AudioMemoryHooks audioMemoryHooks;

namespace {

[[noreturn]] void outOfMemory() { fatalStop("audio memory hooks: out of memory"); }

} // namespace

std::size_t AudioMemoryHooks::home(std::uintptr_t address) const {
    // Blocks are 16-byte aligned, so the low bits carry nothing; mix the rest.
    std::uint64_t h = static_cast<std::uint64_t>(address >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 32) & (slotCount_ - 1);
}

void AudioMemoryHooks::reserve(std::size_t wanted) {
    std::size_t slots = 16;
    while (slots * 3 / 4 < wanted)
        slots *= 2;
    if (slots <= slotCount_) return;

    auto grown = allocator_->alloc<Entry>(slots);
    if (!grown) outOfMemory();
    std::ranges::fill(*grown, Entry{0, 0});

    Entry* old = slots_;
    const std::size_t oldCount = slotCount_;
    slots_ = grown->data();
    slotCount_ = slots;
    used_ = 0;
    for (std::size_t i = 0; i < oldCount; ++i) {
        if (old[i].address != 0) insert(old[i].address, old[i].size);
    }
    if (old != nullptr) allocator_->free(std::span<Entry>(old, oldCount));
}

AudioMemoryHooks::Entry* AudioMemoryHooks::find(std::uintptr_t address) {
    if (slotCount_ == 0) return nullptr;
    for (std::size_t i = home(address);; i = (i + 1) & (slotCount_ - 1)) {
        if (slots_[i].address == address) return &slots_[i];
        if (slots_[i].address == 0) return nullptr;
    }
}

void AudioMemoryHooks::insert(std::uintptr_t address, std::size_t size) {
    std::size_t i = home(address);
    while (slots_[i].address != 0)
        i = (i + 1) & (slotCount_ - 1);
    slots_[i] = {address, size};
    ++used_;
}

std::size_t AudioMemoryHooks::remove(std::uintptr_t address) {
    Entry* entry = find(address);
    check(entry != nullptr, "audio memory hooks: block was not handed out by the hooks");
    const std::size_t size = entry->size;
    const std::size_t mask = slotCount_ - 1;
    // Backward-shift deletion: pull later entries of the probe run into the hole.
    std::size_t hole = static_cast<std::size_t>(entry - slots_);
    for (std::size_t i = (hole + 1) & mask; slots_[i].address != 0; i = (i + 1) & mask) {
        const std::size_t want = home(slots_[i].address);
        // The entry may move into the hole only if the hole lies on its probe path.
        const bool reachable = ((i - want) & mask) >= ((i - hole) & mask);
        if (reachable) {
            slots_[hole] = slots_[i];
            hole = i;
        }
    }
    slots_[hole] = {0, 0};
    --used_;
    return size;
}

void AudioMemoryHooks::setUp(Allocator allocator) {
    const std::lock_guard lock(mutex_);
    check(!allocator_.has_value(), "audio memory hooks: set up twice");
    allocator_ = allocator;
    reserve(16);
}

void AudioMemoryHooks::release() {
    const std::lock_guard lock(mutex_);
    check(allocator_.has_value(), "audio memory hooks: released without set-up");
    check(used_ == 0, "audio memory hooks: released with blocks still live");
    if (slots_ != nullptr) allocator_->free(std::span<Entry>(slots_, slotCount_));
    slots_ = nullptr;
    slotCount_ = 0;
    allocator_.reset();
}

void* AudioMemoryHooks::allocate(std::size_t size) {
    const std::lock_guard lock(mutex_);
    check(allocator_.has_value(), "audio memory hooks: used without set-up");
    void* block = allocator_->rawAllocate(size, block_alignment);
    if (block == nullptr) outOfMemory();
    reserve(used_ + 1);
    insert(reinterpret_cast<std::uintptr_t>(block), size);
    return block;
}

void* AudioMemoryHooks::resize(void* block, std::size_t new_size) {
    if (block == nullptr) return allocate(new_size);
    const std::lock_guard lock(mutex_);
    check(allocator_.has_value(), "audio memory hooks: used without set-up");
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    check(address % block_alignment == 0, "audio memory hooks: block is not 16-byte aligned");
    const std::size_t old_size = remove(address);

    void* result = block;
    if (!allocator_->rawResize(block, old_size, block_alignment, new_size)) {
        result = allocator_->rawAllocate(new_size, block_alignment);
        if (result == nullptr) outOfMemory();
        std::memcpy(result, block, std::min(old_size, new_size));
        allocator_->rawFree(block, old_size, block_alignment);
    }
    reserve(used_ + 1);
    insert(reinterpret_cast<std::uintptr_t>(result), new_size);
    return result;
}

void AudioMemoryHooks::free(void* block) {
    if (block == nullptr) return;
    const std::lock_guard lock(mutex_);
    check(allocator_.has_value(), "audio memory hooks: used without set-up");
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    check(address % block_alignment == 0, "audio memory hooks: block is not 16-byte aligned");
    const std::size_t size = remove(address);
    allocator_->rawFree(block, size, block_alignment);
}

std::size_t AudioMemoryHooks::blockCount() {
    const std::lock_guard lock(mutex_);
    return used_;
}

std::optional<std::size_t> AudioMemoryHooks::blockSize(const void* block) {
    const std::lock_guard lock(mutex_);
    const Entry* entry = find(reinterpret_cast<std::uintptr_t>(block));
    if (entry == nullptr) return std::nullopt;
    return entry->size;
}

} // namespace ostrel
