#pragma once

// The soundtrack's side of the run: the audio engine and the one streamed
// sound, their records taken through the audio memory hooks, and the audio
// module's results turned into the program's errors.

#include "audio/audio.hpp"
#include "core/error.hpp"

namespace ostrel {

inline constexpr const char* soundtrack_path = "assets/audio.mp3";

// The audio module's result as the program's error, named after the result.
Error audioError(audio::Result result);

// An engine on the default playback device, started at once.
Result<audio::Engine*> createAudioEngine();
void destroyAudioEngine(audio::Engine* engine);

// The soundtrack, streamed from `path` and not looping; not yet started.
Result<audio::Sound*> createSoundtrack(audio::Engine* engine, const char* path);
void destroySoundtrack(audio::Sound* sound);

Result<void> startSoundtrack(audio::Sound* sound);

} // namespace ostrel
