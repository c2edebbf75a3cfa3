/*
 * Creates and destroys the audio engine and the streamed soundtrack, and turns the audio module's
 * results into the program's Error values. Their records are raw blocks from audioMemoryHooks that
 * the module's init calls fill in. A create call that fails frees its block before returning the
 * error, so callers destroy only what they got back.
 */
#include "runtime/soundtrack.hpp"

#include "runtime/audio_memory_hooks.hpp"
#include "runtime/standard_streams.hpp"

#include <new>

namespace ostrel {

// Success has no error of its own. Like any value outside the listed cases, it falls through to
// GenericError.
Error audioError(audio::Result result) {
    switch (result) {
    case audio::Result::GenericError: return Error::GenericError;
    case audio::Result::InvalidArgs: return Error::InvalidArgs;
    case audio::Result::InvalidOperation: return Error::InvalidOperation;
    case audio::Result::OutOfMemory: return Error::OutOfMemory;
    case audio::Result::DoesNotExist: return Error::DoesNotExist;
    case audio::Result::AccessDenied: return Error::AccessDenied;
    case audio::Result::InvalidFile: return Error::InvalidFile;
    case audio::Result::IoError: return Error::IoError;
    case audio::Result::NoBackend: return Error::NoBackend;
    case audio::Result::Success: break;
    }
    return Error::GenericError;
}

namespace {

// The block is not constructed here; the init call that follows writes the record. The
// static_assert keeps the record's alignment within what the hooks' blocks provide.
template <class Record> Record* takeRecord() {
    static_assert(alignof(Record) <= AudioMemoryHooks::block_alignment);
    return static_cast<Record*>(audioMemoryHooks.allocate(sizeof(Record)));
}

} // namespace

Result<audio::Engine*> createAudioEngine() {
    auto* engine = takeRecord<audio::Engine>();
    const audio::Result result = [engine] {
        // The engine opens the sound device: what the sound server's client
        // library would write meanwhile, the result and the silent output say.
        const StandardErrorSetAside set_aside;
        return audio::engineInit(engine);
    }();
    // Only the block is freed here, with no engineUninit, since init did not succeed.
    if (result != audio::Result::Success) {
        audioMemoryHooks.free(engine);
        return fail(audioError(result));
    }
    return engine;
}

// Uninit comes before free so that the record is still valid while the engine shuts down.
void destroyAudioEngine(audio::Engine* engine) {
    audio::engineUninit(engine);
    audioMemoryHooks.free(engine);
}

Result<audio::Sound*> createSoundtrack(audio::Engine* engine, const char* path) {
    auto* sound = takeRecord<audio::Sound>();
    if (const auto result = audio::soundInitFromFile(engine, path, audio::SoundFlagStream, sound);
        result != audio::Result::Success) {
        audioMemoryHooks.free(sound);
        return fail(audioError(result));
    }
    audio::soundSetLooping(sound, false);
    return sound;
}

void destroySoundtrack(audio::Sound* sound) {
    audio::soundUninit(sound);
    audioMemoryHooks.free(sound);
}

Result<void> startSoundtrack(audio::Sound* sound) {
    if (const auto result = audio::soundStart(sound); result != audio::Result::Success) {
        return fail(audioError(result));
    }
    return {};
}

} // namespace ostrel
