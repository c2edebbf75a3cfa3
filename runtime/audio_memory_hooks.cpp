/*
 * Serves the audio engine's allocate, resize and free calls from the program's Allocator, with
 * every block 16-byte aligned. Each block's size is kept in a table keyed by its address, so
 * callers that free or resize by address alone still give rawFree and rawResize the size they
 * need. One mutex guards both the allocator and the table. setUp must run before any other call,
 * and release only after every block is freed. When memory runs out, the program stops instead of
 * returning null.
 */
#include "runtime/audio_memory_hooks.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ostrel {

// Starts without an allocator, so any use before setUp fails its check.
AudioMemoryHooks audioMemoryHooks;

namespace {

[[noreturn]] void outOfMemory() { fatalStop("audio memory hooks: out of memory"); }

void checkAligned(const void* block) {
    check(reinterpret_cast<std::uintptr_t>(block) % AudioMemoryHooks::block_alignment == 0,
          "audio memory hooks: block is not 16-byte aligned");
}

} // namespace

// Callers already hold mutex_. An address missing from the table stops the program here, before
// anything reaches rawFree; this catches a double free or a foreign pointer.
std::size_t AudioMemoryHooks::forget(const void* block) {
    const auto entry = sizes_->find(block);
    check(entry != sizes_->end(), "audio memory hooks: block was not handed out by the hooks");
    const std::size_t size = entry->second;
    sizes_->erase(entry);
    return size;
}

void AudioMemoryHooks::setUp(Allocator allocator) {
    const std::lock_guard lock(mutex_);
    check(!allocator_.has_value(), "audio memory hooks: set up twice");
    allocator_ = allocator;
    // The table's own storage comes from the same Allocator, through StoppingAllocator.
    sizes_.emplace(0, std::hash<const void*>{}, std::equal_to<const void*>{},
                   StoppingAllocator<Sizes::value_type>(allocator));
    sizes_->reserve(16);
}

void AudioMemoryHooks::release() {
    const std::lock_guard lock(mutex_);
    check(allocator_.has_value(), "audio memory hooks: released without set-up");
    check(sizes_->empty(), "audio memory hooks: released with blocks still live");
    sizes_.reset();
    allocator_.reset();
}

void* AudioMemoryHooks::allocate(std::size_t size) {
    const std::lock_guard lock(mutex_);
    check(allocator_.has_value(), "audio memory hooks: used without set-up");
    void* block = allocator_->rawAllocate(size, block_alignment);
    if (block == nullptr) outOfMemory();
    sizes_->emplace(block, size);
    return block;
}

void* AudioMemoryHooks::resize(void* block, std::size_t new_size) {
    // A null block is handed to allocate before the lock is taken, because allocate locks mutex_
    // itself and std::mutex is not recursive.
    if (block == nullptr) return allocate(new_size);
    const std::lock_guard lock(mutex_);
    check(allocator_.has_value(), "audio memory hooks: used without set-up");
    checkAligned(block);
    // The old entry is dropped first and the result is re-added under whatever address it ends at.
    // For example, a 32-byte block grown to 64 that cannot grow in place is copied (32 bytes), and
    // the old block is freed. The table then maps the new address to 64.
    const std::size_t old_size = forget(block);

    void* result = block;
    // When rawResize returns false, the block is moved by hand: allocate, copy the smaller of the
    // two sizes, then free the old block.
    if (!allocator_->rawResize(block, old_size, block_alignment, new_size)) {
        result = allocator_->rawAllocate(new_size, block_alignment);
        if (result == nullptr) outOfMemory();
        std::memcpy(result, block, std::min(old_size, new_size));
        allocator_->rawFree(block, old_size, block_alignment);
    }
    sizes_->emplace(result, new_size);
    return result;
}

void AudioMemoryHooks::free(void* block) {
    if (block == nullptr) return;
    const std::lock_guard lock(mutex_);
    check(allocator_.has_value(), "audio memory hooks: used without set-up");
    checkAligned(block);
    // forget both checks the address and supplies the size that rawFree needs.
    allocator_->rawFree(block, forget(block), block_alignment);
}

std::size_t AudioMemoryHooks::blockCount() {
    const std::lock_guard lock(mutex_);
    // Before setUp or after release there is no table, so the count is 0.
    return sizes_.has_value() ? sizes_->size() : 0;
}

std::optional<std::size_t> AudioMemoryHooks::blockSize(const void* block) {
    const std::lock_guard lock(mutex_);
    if (!sizes_.has_value()) return std::nullopt;
    const auto entry = sizes_->find(block);
    if (entry == sizes_->end()) return std::nullopt;
    return entry->second;
}

} // namespace ostrel
