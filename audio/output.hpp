#pragma once

// Where the engine's mixed periods go: the ALSA "default" playback PCM, or,
// when none opens in time (or it fails for good while playing), a null output
// of our own that takes the frames at real-time pace and drops them.
//
// Every wait on the device is bounded: the device is opened on a thread of its
// own that start-up waits for only so long, and it is written without
// blocking, with waits for room that time out, so the writing thread sees a
// request to stop even while the device takes nothing.

#include "audio/audio.hpp"

#include <alsa/asoundlib.h>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace ostrel::audio::detail {

inline constexpr std::uint32_t output_channels = 2;
inline constexpr std::uint32_t output_rate = 48000;

// An opened and configured ALSA device.
struct AlsaDevice {
    snd_pcm_t* pcm = nullptr;
    bool takes_float = false;
    std::uint32_t rate = output_rate;
    std::uint32_t period_frames = 0;
};

struct Output {
    snd_pcm_t* pcm = nullptr;
    bool takes_float = false;
    std::int16_t* converted = nullptr; // a period in 16 bits, when the device took no float
    std::uint32_t rate = output_rate;
    std::uint32_t period_frames = 0;
    int failures = 0; // failed writes in a row
    // Read by other threads for engineOutputName; changes once at most, from
    // ALSA to null, on the mixing thread.
    std::atomic<bool> on_alsa{false};

    // Null output: the deadline of each period follows from the frames taken
    // since the anchor, so rounding never accumulates.
    bool anchored = false;
    std::chrono::steady_clock::time_point anchor{};
    std::uint64_t frames_since_anchor = 0;
};

// Never fails for want of a device; only for want of memory or a thread. A
// device that does not answer within a bounded wait is left to its opening
// thread, which closes it should it ever open.
Result outputOpen(Output& output);
// Closes the device; on a stalled sound server this can block, so the engine
// calls it from its mixing thread.
void outputClose(Output& output);
// The same for a caller that must not block (a start that failed after the
// device opened): the close runs on a thread of its own, waited for only so
// long, as shut-down waits for the mixing thread.
void outputCloseBounded(Output& output);
// Hands over up to `frames` (at most period_frames) interleaved stereo frames;
// the number the output took. Returns within a bounded wait, taking none when
// the device has no room in that time.
std::uint32_t outputWrite(Output& output, const float* frames, std::uint32_t count);
const char* outputName(const Output& output);

} // namespace ostrel::audio::detail
