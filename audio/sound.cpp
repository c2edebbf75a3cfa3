#include "audio/engine_state.hpp"
#include "audio/sound_state.hpp"
#include "audio/thread_start.hpp"

#include <algorithm>
#include <new>

namespace ostrel::audio {

namespace detail {

namespace {

// About 0.7 s at 48 kHz decoded ahead of playback.
constexpr std::uint64_t ring_frames = std::uint64_t{1} << 15;
// MPEG frames that must decode back to back before a file counts as MP3.
constexpr int probe_frames = 4;

bool pendingLeft(const SoundState& sound) { return sound.pending_begin < sound.pending_end; }

// Moves what fits of the pending frames into the ring.
void flushPending(SoundState& sound) {
    const std::uint64_t frames =
        std::min<std::uint64_t>(ringWritable(sound.ring), sound.pending_end - sound.pending_begin);
    ringWrite(sound.ring, sound.pending + sound.pending_begin * ring_channels, frames);
    sound.pending_begin += frames;
}

bool resampleFrame(SoundState& sound, const DecodedFrame& frame) {
    if (!resamplerSetInputRate(sound.resampler, sound.stream.rate)) return false;
    sound.pending_begin = 0;
    sound.pending_end = resample(sound.resampler, frame.samples, frame.frames, sound.pending);
    sound.pass_written += sound.pending_end;
    return true;
}

// Rewinds for another pass when looping; false when the sound ends here. Every
// pass starts from a fresh resampler, so all passes have the same length.
bool startNextPass(SoundState& sound) {
    if (!sound.looping.load(std::memory_order_acquire) || sound.pass_written == 0) return false;
    if (!mp3Rewind(sound.stream) || !resamplerRestart(sound.resampler)) return false;
    sound.pass_frames.store(sound.pass_written, std::memory_order_release);
    sound.pass_written = 0;
    sound.stream_over = false;
    return true;
}

// Decodes one MPEG frame into the pending frames; false when the sound has no
// more. A stream that breaks ends where it breaks.
bool decodeNext(SoundState& sound) {
    if (!sound.stream_over) {
        const DecodedFrame frame = mp3Next(sound.stream);
        if (frame.status == DecodedFrame::Status::Frame && resampleFrame(sound, frame)) return true;
        sound.stream_over = true;
    }
    return startNextPass(sound);
}

void waitForSpace(SoundState& sound) {
    const std::uint32_t seen = sound.space_signal.load(std::memory_order_acquire);
    if (ringWritable(sound.ring) > 0 || sound.stopping.load(std::memory_order_acquire)) return;
    sound.space_signal.wait(seen, std::memory_order_acquire);
}

// Until the sound starts, the looping switch may still be turned on, so a
// short sound decoded to its end before then waits for the start (or the
// switch) before its end is settled.
bool settledBeforeStart(SoundState& sound) {
    const std::uint32_t seen = sound.space_signal.load(std::memory_order_acquire);
    if (sound.play_state.load(std::memory_order_acquire) != PlayState::Stopped ||
        sound.looping.load(std::memory_order_acquire) || sound.stopping.load(std::memory_order_acquire)) {
        return true;
    }
    sound.space_signal.wait(seen, std::memory_order_acquire);
    return false;
}

void runDecoder(SoundState& sound) {
    while (!sound.stopping.load(std::memory_order_acquire)) {
        if (pendingLeft(sound)) {
            flushPending(sound);
            if (pendingLeft(sound)) waitForSpace(sound);
        } else if (!decodeNext(sound) && settledBeforeStart(sound)) {
            // A switch turned on while waiting starts the next pass.
            if (startNextPass(sound)) continue;
            sound.decoding_done.store(true, std::memory_order_release);
            return;
        }
    }
}

// Wakes the decoder when the start or the looping switch may settle its end.
void wakeDecoder(SoundState& sound) {
    sound.space_signal.fetch_add(1, std::memory_order_release);
    sound.space_signal.notify_all();
}

// The first frames are decoded now, so a file that holds no MP3 fails here
// instead of playing nothing. They must follow each other without junk in
// between: random bytes pass for a frame header now and then, but not for
// several in a row. A shorter file must end where its frames end (the
// decoder also reports an end when junk looks like a different stream).
Result primeRing(SoundState& sound) {
    for (int decoded = 0; decoded < probe_frames && !pendingLeft(sound); ++decoded) {
        const DecodedFrame frame = mp3Next(sound.stream);
        if (frame.status == DecodedFrame::Status::End && decoded > 0 && mp3AtFileEnd(sound.stream)) {
            sound.stream_over = true;
            return Result::Success;
        }
        if (frame.status != DecodedFrame::Status::Frame || !sound.stream.contiguous) return Result::InvalidFile;
        if (!resampleFrame(sound, frame)) return Result::InvalidFile;
        flushPending(sound);
    }
    return Result::Success;
}

Result allocatePending(SoundState& sound) {
    const std::size_t frames = resampleCapacity(sound.output_rate, max_frame_samples);
    sound.pending = new (std::nothrow) float[frames * ring_channels];
    return sound.pending == nullptr ? Result::OutOfMemory : Result::Success;
}

void stopDecoder(SoundState& sound) {
    if (!sound.decoder.joinable()) return;
    sound.stopping.store(true, std::memory_order_release);
    sound.space_signal.fetch_add(1, std::memory_order_release);
    sound.space_signal.notify_all();
    sound.decoder.join();
}

// Releases in the reverse order of openSound; skips what was never made.
void closeSound(SoundState& sound) {
    stopDecoder(sound);
    delete[] sound.pending;
    sound.pending = nullptr;
    if (sound.resampler.handle != nullptr) resamplerUninit(sound.resampler);
    ringUninit(sound.ring);
    mp3Close(sound.stream);
}

Result openSound(SoundState& sound, const char* path) {
    Result result = mp3Open(sound.stream, path);
    if (result == Result::Success) result = ringInit(sound.ring, ring_frames);
    if (result == Result::Success) result = resamplerInit(sound.resampler, sound.stream.rate, sound.output_rate);
    if (result == Result::Success) result = allocatePending(sound);
    if (result == Result::Success) result = primeRing(sound);
    if (result == Result::Success) result = startThread(sound.decoder, [&sound] { runDecoder(sound); });
    if (result != Result::Success) closeSound(sound);
    return result;
}

} // namespace

void soundMixInto(SoundState& sound, float* mix, std::uint32_t frames) {
    sound.period_taken = 0;
    sound.period_ends = false;
    if (sound.play_state.load(std::memory_order_relaxed) != PlayState::Playing) return;
    // Read before the ring, so frames written just before the end are not missed.
    const bool done = sound.decoding_done.load(std::memory_order_acquire);
    const std::uint64_t available = ringReadable(sound.ring);
    const std::uint64_t taken = std::min<std::uint64_t>(available, frames);
    if (taken > 0) {
        ringMixInto(sound.ring, mix, taken);
        sound.space_signal.fetch_add(1, std::memory_order_release);
        sound.space_signal.notify_one();
    }
    sound.period_taken = static_cast<std::uint32_t>(taken);
    sound.period_ends = done && taken == available;
}

void soundCommit(SoundState& sound, std::uint32_t from, std::uint32_t count) {
    const std::uint32_t begin = std::min(from, sound.period_taken);
    const std::uint32_t end = std::min(from + count, sound.period_taken);
    if (end > begin) {
        sound.handed_frames.store(sound.handed_frames.load(std::memory_order_relaxed) + (end - begin),
                                  std::memory_order_release);
    }
    if (sound.period_ends && from + count >= sound.period_taken) {
        sound.period_ends = false;
        sound.play_state.store(PlayState::Finished, std::memory_order_release);
    }
}

} // namespace detail

Result soundInitFromFile(Engine* engine, const char* path, std::uint32_t flags, Sound* sound) {
    if (sound != nullptr) ::new (static_cast<void*>(sound)) Sound{nullptr};
    if (engine == nullptr || engine->state == nullptr || path == nullptr || sound == nullptr ||
        (flags & ~SoundFlagStream) != 0) {
        return Result::InvalidArgs;
    }
    auto* state = new (std::nothrow) detail::SoundState;
    if (state == nullptr) return Result::OutOfMemory;
    state->engine = engine->state;
    state->output_rate = engine->state->output.rate;
    if (const Result result = detail::openSound(*state, path); result != Result::Success) {
        delete state;
        return result;
    }
    detail::engineAttachSound(*engine->state, *state);
    sound->state = state;
    return Result::Success;
}

void soundUninit(Sound* sound) {
    if (sound == nullptr || sound->state == nullptr) return;
    detail::SoundState& state = *sound->state;
    detail::engineDetachSound(*state.engine, state);
    detail::closeSound(state);
    delete &state;
    sound->state = nullptr;
}

void soundSetLooping(Sound* sound, bool looping) {
    if (sound == nullptr || sound->state == nullptr) return;
    sound->state->looping.store(looping, std::memory_order_release);
    detail::wakeDecoder(*sound->state);
}

Result soundStart(Sound* sound) {
    if (sound == nullptr || sound->state == nullptr) return Result::InvalidArgs;
    auto expected = detail::PlayState::Stopped;
    if (sound->state->play_state.compare_exchange_strong(expected, detail::PlayState::Playing)) {
        detail::wakeDecoder(*sound->state);
        return Result::Success;
    }
    if (expected == detail::PlayState::Playing) return Result::Success;
    return Result::InvalidOperation;
}

bool soundIsPlaying(const Sound* sound) {
    if (sound == nullptr || sound->state == nullptr) return false;
    return sound->state->play_state.load(std::memory_order_acquire) == detail::PlayState::Playing;
}

Result soundGetCursorInSeconds(const Sound* sound, float* seconds) {
    if (sound == nullptr || sound->state == nullptr || seconds == nullptr) return Result::InvalidArgs;
    const detail::SoundState& state = *sound->state;
    std::uint64_t handed = state.handed_frames.load(std::memory_order_acquire);
    // Within the current pass when looping; the end of one pass reads as its
    // full length, the same instant as the start of the next.
    const std::uint64_t pass = state.pass_frames.load(std::memory_order_acquire);
    if (pass > 0 && handed > 0) handed = (handed - 1) % pass + 1;
    *seconds = static_cast<float>(static_cast<double>(handed) / state.output_rate);
    return Result::Success;
}

} // namespace ostrel::audio
