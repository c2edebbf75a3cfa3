#pragma once

// A bounded single-producer, single-consumer ring of interleaved stereo float
// frames between a sound's decoder thread and the engine's mixing thread.
// Counters only grow (64 bits never wrap in practice), so full and empty need
// no extra flag.

#include "audio/audio.hpp"

#include <atomic>
#include <cstdint>

namespace ostrel::audio::detail {

inline constexpr std::uint32_t ring_channels = 2;

struct FrameRing {
    float* samples = nullptr;
    std::uint64_t capacity = 0; // frames, a power of two
    // Each side writes only its own counter; separate cache lines keep the two
    // threads from bouncing one line between them.
    alignas(64) std::atomic<std::uint64_t> written{0};
    alignas(64) std::atomic<std::uint64_t> read{0};
};

// `capacity` must be a power of two.
Result ringInit(FrameRing& ring, std::uint64_t capacity);
void ringUninit(FrameRing& ring);

// Producer side.
std::uint64_t ringWritable(const FrameRing& ring);
// Writes `frames` <= ringWritable() frames.
void ringWrite(FrameRing& ring, const float* source, std::uint64_t frames);

// Consumer side.
std::uint64_t ringReadable(const FrameRing& ring);
// Adds `frames` <= ringReadable() frames onto `mix` and consumes them.
void ringMixInto(FrameRing& ring, float* mix, std::uint64_t frames);

} // namespace ostrel::audio::detail
