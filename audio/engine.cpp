#include "audio/engine_state.hpp"
#include "audio/sound_state.hpp"
#include "audio/thread_start.hpp"

#include <algorithm>
#include <new>

namespace ostrel::audio {

namespace detail {

namespace {

using namespace std::chrono_literals;

// How long uninit waits for the mixing thread to stop and close the device. A
// device that answers closes in milliseconds; past this, the device is taken
// to have stalled and is left to the thread.
constexpr auto stop_patience = 250ms;

void mixPeriod(EngineState& engine) {
    const std::uint32_t frames = engine.output.period_frames;
    std::fill_n(engine.mix, frames * output_channels, 0.0f);
    const std::lock_guard lock(engine.sounds_mutex);
    for (SoundState* sound = engine.sounds; sound != nullptr; sound = sound->next) {
        soundMixInto(*sound, engine.mix, frames);
    }
}

// A sound attached after the mix took nothing from the period; one detached
// since is not visited.
void commitTaken(EngineState& engine, std::uint32_t from, std::uint32_t count) {
    const std::lock_guard lock(engine.sounds_mutex);
    for (SoundState* sound = engine.sounds; sound != nullptr; sound = sound->next) {
        soundCommit(*sound, from, count);
    }
}

// With nothing playing the period stays silent and is written all the same,
// so the device keeps running and a sound starts within a period. The output
// may take a period in parts, or nothing for a while; every return from it is
// a chance to stop.
void runMixer(EngineState& engine) {
    std::uint32_t mixed = 0;
    std::uint32_t taken = 0;
    while (!engine.stopping.load(std::memory_order_acquire)) {
        if (taken == mixed) {
            mixPeriod(engine);
            mixed = engine.output.period_frames;
            taken = 0;
        }
        const std::uint32_t now_taken =
            outputWrite(engine.output, engine.mix + std::size_t{taken} * output_channels, mixed - taken);
        if (now_taken > 0) {
            commitTaken(engine, taken, now_taken);
            taken += now_taken;
        }
    }
}

// Releases what the mixing thread uses; whoever holds the engine last.
void releaseEngine(EngineState& engine) {
    delete[] engine.mix;
    engine.mix = nullptr;
    outputClose(engine.output);
}

void runMixerThread(EngineState& engine) {
    runMixer(engine);
    releaseEngine(engine);
    if (handoffFinish(engine.handoff)) delete &engine;
}

// True when the engine's state is the caller's to delete.
bool stopEngine(EngineState& engine) {
    engine.stopping.store(true, std::memory_order_release);
    return handoffAwait(engine.handoff, engine.mixer, stop_patience);
}

Result startEngine(EngineState& engine) {
    Result result = outputOpen(engine.output);
    if (result != Result::Success) return result;
    engine.mix = new (std::nothrow) float[engine.output.period_frames * output_channels];
    result =
        engine.mix == nullptr ? Result::OutOfMemory : startThread(engine.mixer, [&engine] { runMixerThread(engine); });
    if (result != Result::Success) {
        // No mixing thread to close the device: this thread must not block on it.
        delete[] engine.mix;
        engine.mix = nullptr;
        outputCloseBounded(engine.output);
    }
    return result;
}

} // namespace

void engineAttachSound(EngineState& engine, SoundState& sound) {
    const std::lock_guard lock(engine.sounds_mutex);
    sound.next = engine.sounds;
    engine.sounds = &sound;
}

void engineDetachSound(EngineState& engine, SoundState& sound) {
    const std::lock_guard lock(engine.sounds_mutex);
    for (SoundState** link = &engine.sounds; *link != nullptr; link = &(*link)->next) {
        if (*link == &sound) {
            *link = sound.next;
            break;
        }
    }
    sound.next = nullptr;
}

} // namespace detail

Result engineInit(Engine* engine) {
    if (engine == nullptr) return Result::InvalidArgs;
    ::new (static_cast<void*>(engine)) Engine{nullptr};
    auto* state = new (std::nothrow) detail::EngineState;
    if (state == nullptr) return Result::OutOfMemory;
    if (const Result result = detail::startEngine(*state); result != Result::Success) {
        delete state;
        return result;
    }
    engine->state = state;
    return Result::Success;
}

void engineUninit(Engine* engine) {
    if (engine == nullptr || engine->state == nullptr) return;
    // A stalled device keeps the state until its thread returns, if ever;
    // the record itself is free from here on either way.
    if (detail::stopEngine(*engine->state)) delete engine->state;
    engine->state = nullptr;
}

const char* engineOutputName(const Engine* engine) {
    if (engine == nullptr || engine->state == nullptr) return "none";
    return detail::outputName(engine->state->output);
}

} // namespace ostrel::audio
