#pragma once

// The engine's working state behind an Engine record: the output, the mixing
// thread and the sounds it mixes.

#include "audio/handoff.hpp"
#include "audio/output.hpp"

#include <atomic>
#include <mutex>
#include <thread>

namespace ostrel::audio::detail {

struct SoundState;

struct EngineState {
    Output output;
    float* mix = nullptr; // one period of interleaved stereo frames
    // The mixing thread holds the lock while it mixes a period, so a sound
    // taken off the list is no longer touched once the lock is released.
    std::mutex sounds_mutex;
    SoundState* sounds = nullptr; // intrusive list through SoundState::next
    std::atomic<bool> stopping{false};
    // The mixing thread owns the output and closes it itself, since closing
    // can block on a stalled device; uninit waits for it only so long, and
    // whichever of the two is last releases this state.
    Handoff handoff;
    std::thread mixer;
};

void engineAttachSound(EngineState& engine, SoundState& sound);
void engineDetachSound(EngineState& engine, SoundState& sound);

} // namespace ostrel::audio::detail
