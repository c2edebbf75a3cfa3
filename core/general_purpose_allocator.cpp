/*
 * Implements the allocator that GeneralPurposeAllocator exposes through its vtable. allocate takes
 * memory with aligned, non-throwing operator new, captures a short call trace, and stores length,
 * alignment, trace and an increasing serial in live_ under the mutex. resize and free look the
 * block up and pass it through check against the length and alignment the caller gives, so a
 * caller must always pass the block's current length and its original alignment. deinit, run at
 * shut-down, orders the survivors by serial, turns each trace into text using dladdr and C++
 * demangling, logs one line per block and releases every block.
 */
#include "core/general_purpose_allocator.hpp"

#include "core/console.hpp"

#include <algorithm>
#include <charconv>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <vector>

namespace ostrel {

// Aggregate initialisation is positional, so these fill AllocatorVTable's members in declaration
// order: allocate, resize, free.
const AllocatorVTable GeneralPurposeAllocator::vtable = {
    &GeneralPurposeAllocator::allocate,
    &GeneralPurposeAllocator::resize,
    &GeneralPurposeAllocator::free,
};

namespace {

// Zero-length blocks still get a distinct address, so they can be tracked.
std::size_t storedLength(std::size_t length) { return length == 0 ? 1 : length; }

// Appends `text` to the fixed buffer, cutting it off when the buffer is full.
void appendText(std::span<char> buffer, std::size_t& used, std::string_view text) {
    // Clamps the copy to the space left; used never passes buffer.size(), so the subtraction
    // cannot wrap. With a 1024-byte buffer and used at 1020, a 10-byte text copies only 4 bytes.
    const std::size_t n = std::min(text.size(), buffer.size() - used);
    std::copy_n(text.data(), n, buffer.data() + used);
    used += n;
}

void appendHex(std::span<char> buffer, std::size_t& used, std::uintptr_t value) {
    // A 64-bit value needs at most 16 hexadecimal digits, so 20 characters always hold the result.
    std::array<char, 20> digits{};
    // Base 16 with no prefix: 255 becomes "ff", which is then written as "0xff".
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16).ptr;
    appendText(buffer, used, "0x");
    appendText(buffer, used, {digits.data(), end});
}

// One frame as "function+0xoffset" when the symbol is known, else "module+0xoffset".
void appendFrame(std::span<char> buffer, std::size_t& used, void* address) {
    Dl_info info{};
    const auto where = reinterpret_cast<std::uintptr_t>(address);
    // dladdr returns 0 when the address lies in no loaded object; only the raw address can be
    // printed then.
    if (dladdr(address, &info) == 0) {
        appendHex(buffer, used, where);
        return;
    }
    if (info.dli_sname != nullptr) {
        int status = 0;
        // On success (status 0) the readable name is heap memory owned here; otherwise the mangled
        // name is printed as it is, which is also how plain C symbols come out.
        char* readable = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        std::string_view name = status == 0 ? std::string_view(readable) : std::string_view(info.dli_sname);
        // Keep the function's name, not its parameter list.
        if (const auto paren = name.find('('); paren != std::string_view::npos) name = name.substr(0, paren);
        appendText(buffer, used, name);
        appendText(buffer, used, "+");
        // The offset is measured from the start of the nearest symbol that dladdr found.
        appendHex(buffer, used, where - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
        // Freed only after the last use of name, which may view this memory; a null from failed
        // demangling makes std::free do nothing.
        std::free(readable);
        return;
    }
    // Without a symbol the frame names its module, with its directory removed.
    std::string_view module = info.dli_fname != nullptr ? info.dli_fname : "?";
    if (const auto slash = module.rfind('/'); slash != std::string_view::npos) module.remove_prefix(slash + 1);
    appendText(buffer, used, module);
    appendText(buffer, used, "+");
    // Here the offset is from the module's load base rather than from a symbol.
    appendHex(buffer, used, where - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
}

} // namespace

void* GeneralPurposeAllocator::allocate(void* state, std::size_t length, std::size_t alignment) {
    auto& self = *static_cast<GeneralPurposeAllocator*>(state);
    // storedLength turns a request for 0 bytes into 1. On failure nullptr goes back to the caller
    // and nothing is recorded.
    void* block = ::operator new(storedLength(length), std::align_val_t{alignment}, std::nothrow);
    if (block == nullptr) return nullptr;

    // Serial stays 0 here and is set under the lock; frames counts the filled trace slots.
    Block record{length, alignment, 0, {}, 0};
    // One slot more than trace_depth, because frame 0 is dropped: 7 are captured and at most 6 are
    // kept.
    std::array<void*, trace_depth + 1> frames{};
    // The trace is taken before the lock, so the lock covers only the serial and the map insert.
    const int depth = backtrace(frames.data(), static_cast<int>(frames.size()));
    // Frame 0 is this function; the trace starts at whoever asked.
    for (int i = 1; i < depth; ++i)
        record.trace[static_cast<std::size_t>(record.frames++)] = frames[static_cast<std::size_t>(i)];

    const std::lock_guard lock(self.mutex_);
    // Serials rise in allocation order, which is the order deinit reports leaks in.
    record.serial = self.nextSerial_++;
    self.live_.emplace(block, record);
    return block;
}

bool GeneralPurposeAllocator::resize(void* state, void* block, std::size_t length, std::size_t alignment,
                                     std::size_t new_length) {
    auto& self = *static_cast<GeneralPurposeAllocator*>(state);
    const std::lock_guard lock(self.mutex_);
    const auto found = self.live_.find(block);
    check(found != self.live_.end(), "allocator: resize of a block it never handed out");
    check(found->second.length == length && found->second.alignment == alignment,
          "allocator: resize with a length or alignment the block was not given");
    // Blocks are exactly as long as asked; they can only shrink where they are.
    if (new_length > storedLength(length)) return false;
    // From now on free and resize must be given new_length, not the length first asked for.
    found->second.length = new_length;
    return true;
}

void GeneralPurposeAllocator::free(void* state, void* block, std::size_t length, std::size_t alignment) {
    auto& self = *static_cast<GeneralPurposeAllocator*>(state);
    {
        const std::lock_guard lock(self.mutex_);
        const auto found = self.live_.find(block);
        check(found != self.live_.end(), "allocator: free of a block it never handed out");
        check(found->second.length == length && found->second.alignment == alignment,
              "allocator: free with a length or alignment the block was not given");
        // The record is erased under the lock and the memory is released after the lock is
        // dropped.
        self.live_.erase(found);
    }
    ::operator delete(block, std::align_val_t{alignment});
}

bool GeneralPurposeAllocator::deinit() {
    const std::lock_guard lock(mutex_);
    // Copied out because an unordered_map has no useful order of its own.
    std::vector<std::pair<void*, Block>> leaks(live_.begin(), live_.end());
    // Ascending serial, so the oldest leak is reported first.
    std::ranges::sort(leaks, {}, [](const auto& entry) { return entry.second.serial; });

    for (const auto& [address, block] : leaks) {
        // A trace longer than 1024 characters is cut off by appendText.
        std::array<char, 1024> trace{};
        std::size_t used = 0;
        for (int i = 0; i < block.frames; ++i) {
            // Frame 0 is the direct caller; each " <- " moves one caller further out.
            if (i > 0) appendText(trace, used, " <- ");
            appendFrame(trace, used, block.trace[static_cast<std::size_t>(i)]);
        }
        logScopedError("error(gpa): ", "memory address 0x{x} leaked: {s}",
                       static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address)),
                       std::string_view(trace.data(), used));
        ::operator delete(address, std::align_val_t{block.alignment});
    }
    // Every block was already released in the loop; this drops their records.
    live_.clear();
    return !leaks.empty();
}

// Locks like the other members, so the count is consistent with concurrent allocate and free
// calls.
std::size_t GeneralPurposeAllocator::liveCount() {
    const std::lock_guard lock(mutex_);
    return live_.size();
}

} // namespace ostrel
