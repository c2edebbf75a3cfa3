/*
 * Carries frames from a decoder to the mixer: the producer checks ringWritable and copies in with
 * ringWrite, the consumer checks ringReadable and sums frames onto the mix with ringMixInto.
 * Positions are counters masked by capacity minus one, so a run crossing the array's end is split
 * into two parts. Each side publishes its own counter with release and reads the other's with
 * acquire.
 */
#include "audio/frame_ring.hpp"

#include <algorithm>
#include <new>

namespace ostrel::audio::detail {

Result ringInit(FrameRing& ring, std::uint64_t capacity) {
    ring.samples = new (std::nothrow) float[capacity * ring_channels];
    if (ring.samples == nullptr) return Result::OutOfMemory;
    ring.capacity = capacity;
    ring.written.store(0, std::memory_order_relaxed);
    ring.read.store(0, std::memory_order_relaxed);
    return Result::Success;
}

void ringUninit(FrameRing& ring) {
    delete[] ring.samples;
    ring.samples = nullptr;
    ring.capacity = 0;
}

std::uint64_t ringWritable(const FrameRing& ring) {
    const std::uint64_t written = ring.written.load(std::memory_order_relaxed);
    // The counter difference is the frames not yet consumed; acquire on read means slots the mixer
    // has released are done being read.
    return ring.capacity - (written - ring.read.load(std::memory_order_acquire));
}

void ringWrite(FrameRing& ring, const float* source, std::uint64_t frames) {
    const std::uint64_t written = ring.written.load(std::memory_order_relaxed);
    // Masking needs a power-of-two capacity: with capacity 8, written 6 and 4 frames, slots 6 and
    // 7 are filled, then 0 and 1.
    const std::uint64_t start = written & (ring.capacity - 1);
    const std::uint64_t first = std::min(frames, ring.capacity - start);
    std::copy_n(source, first * ring_channels, ring.samples + start * ring_channels);
    std::copy_n(source + first * ring_channels, (frames - first) * ring_channels, ring.samples);
    // Released after the copies, so the consumer never sees a frame before its samples.
    ring.written.store(written + frames, std::memory_order_release);
}

std::uint64_t ringReadable(const FrameRing& ring) {
    return ring.written.load(std::memory_order_acquire) - ring.read.load(std::memory_order_relaxed);
}

namespace {

void addSamples(const float* source, std::uint64_t count, float* mix) {
    for (std::uint64_t i = 0; i < count; ++i)
        mix[i] += source[i];
}

} // namespace

void ringMixInto(FrameRing& ring, float* mix, std::uint64_t frames) {
    const std::uint64_t read = ring.read.load(std::memory_order_relaxed);
    const std::uint64_t start = read & (ring.capacity - 1);
    const std::uint64_t first = std::min(frames, ring.capacity - start);
    addSamples(ring.samples + start * ring_channels, first * ring_channels, mix);
    addSamples(ring.samples, (frames - first) * ring_channels, mix + first * ring_channels);
    ring.read.store(read + frames, std::memory_order_release);
}

} // namespace ostrel::audio::detail
