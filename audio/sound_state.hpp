#pragma once

// A sound's working state behind a Sound record: the MP3 stream, the
// resampler, the decoder thread that runs ahead of playback and the ring it
// fills for the mixing thread.

#include "audio/frame_ring.hpp"
#include "audio/mp3_stream.hpp"
#include "audio/resampler.hpp"

#include <atomic>
#include <cstdint>
#include <thread>

namespace ostrel::audio::detail {

struct EngineState;

enum class PlayState : std::uint8_t { Stopped, Playing, Finished };

struct SoundState {
    EngineState* engine = nullptr;
    SoundState* next = nullptr; // the engine's list, under its lock
    std::uint32_t output_rate = 0;

    // Decoder thread only (and the initialising thread before it starts).
    Mp3Stream stream;
    Resampler resampler;
    float* pending = nullptr; // resampled frames of one MPEG frame, not yet in the ring
    std::size_t pending_begin = 0;
    std::size_t pending_end = 0;
    bool stream_over = false;       // the decoder has seen the end of the file
    std::uint64_t pass_written = 0; // frames this pass over the file put into the ring

    FrameRing ring;
    std::atomic<bool> looping{false};
    std::atomic<bool> decoding_done{false}; // every frame of the sound is in the ring
    std::atomic<bool> stopping{false};
    // Bumped by the mixing thread after it frees ring space, and by uninit; the
    // decoder waits on it when the ring is full.
    std::atomic<std::uint32_t> space_signal{0};
    // Frames of one pass, set when looping first starts a new pass.
    std::atomic<std::uint64_t> pass_frames{0};

    // Mixing thread only, under the engine's lock: the frames of the period
    // being written that came from this sound (its first period_taken
    // frames), and whether they are the sound's last.
    std::uint32_t period_taken = 0;
    bool period_ends = false;

    // Mixing thread writes, any thread reads. Both follow what the output has
    // taken, not what was mixed: a stalled device holds them.
    std::atomic<PlayState> play_state{PlayState::Stopped};
    std::atomic<std::uint64_t> handed_frames{0};

    std::thread decoder;
};

// On the mixing thread, under the engine's lock: adds the sound's next frames
// (up to `frames`) onto `mix` when it plays.
void soundMixInto(SoundState& sound, float* mix, std::uint32_t frames);
// On the mixing thread, under the engine's lock: the output took the frames
// [from, from + count) of the period last mixed.
void soundCommit(SoundState& sound, std::uint32_t from, std::uint32_t count);

} // namespace ostrel::audio::detail
