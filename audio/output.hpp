#pragma once

// Where the engine's mixed periods go: the ALSA "default" playback PCM, or,
// when none opens (or it fails for good while playing), a null output of our
// own that takes the frames at real-time pace and drops them.

#include "audio/audio.hpp"

#include <alsa/asoundlib.h>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace ostrel::audio::detail {

inline constexpr std::uint32_t output_channels = 2;
inline constexpr std::uint32_t output_rate = 48000;

struct Output {
    snd_pcm_t* pcm = nullptr;
    bool takes_float = false;
    std::int16_t* converted = nullptr; // a period in 16 bits, when the device took no float
    std::uint32_t rate = output_rate;
    std::uint32_t period_frames = 0;
    // Read by other threads for engineOutputName; changes once at most, from
    // ALSA to null, on the mixing thread.
    std::atomic<bool> on_alsa{false};

    // Null output: the deadline of each period follows from the frames taken
    // since the anchor, so rounding never accumulates.
    bool anchored = false;
    std::chrono::steady_clock::time_point anchor{};
    std::uint64_t frames_since_anchor = 0;
};

// Never fails for want of a device; only for want of memory.
Result outputOpen(Output& output);
void outputClose(Output& output);
// Hands over one period (period_frames interleaved stereo frames); returns when
// the output can take the next one.
void outputWrite(Output& output, const float* frames);
const char* outputName(const Output& output);

} // namespace ostrel::audio::detail
