#include "audio/engine_state.hpp"
#include "audio/sound_state.hpp"
#include "audio/thread_start.hpp"

#include <algorithm>
#include <new>

namespace ostrel::audio {

namespace detail {

namespace {

void mixPeriod(EngineState& engine) {
    const std::uint32_t frames = engine.output.period_frames;
    std::fill_n(engine.mix, frames * output_channels, 0.0f);
    const std::lock_guard lock(engine.sounds_mutex);
    for (SoundState* sound = engine.sounds; sound != nullptr; sound = sound->next) {
        soundMixInto(*sound, engine.mix, frames);
    }
}

// With nothing playing the period stays silent and is written all the same,
// so the device keeps running and a sound starts within a period.
void runMixer(EngineState& engine) {
    while (!engine.stopping.load(std::memory_order_acquire)) {
        mixPeriod(engine);
        outputWrite(engine.output, engine.mix);
    }
}

void stopEngine(EngineState& engine) {
    if (engine.mixer.joinable()) {
        engine.stopping.store(true, std::memory_order_release);
        engine.mixer.join();
    }
    delete[] engine.mix;
    engine.mix = nullptr;
    outputClose(engine.output);
}

Result startEngine(EngineState& engine) {
    Result result = outputOpen(engine.output);
    if (result != Result::Success) return result;
    engine.mix = new (std::nothrow) float[engine.output.period_frames * output_channels];
    result = engine.mix == nullptr ? Result::OutOfMemory : startThread(engine.mixer, [&engine] { runMixer(engine); });
    if (result != Result::Success) stopEngine(engine);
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
    detail::stopEngine(*engine->state);
    delete engine->state;
    engine->state = nullptr;
}

const char* engineOutputName(const Engine* engine) {
    if (engine == nullptr || engine->state == nullptr) return "none";
    return detail::outputName(engine->state->output);
}

} // namespace ostrel::audio
