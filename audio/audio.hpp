#pragma once

// Ostrel's audio module: one engine on the default playback device (ALSA, or a
// null output of our own that keeps real-time pace when no device opens) and
// sounds streamed from MP3 files, decoded ahead of playback on a thread of
// their own.
//
// The engine and sound records are plain structs: the caller takes
// sizeof/alignof memory for them from its own allocator, the init functions
// construct them in place, and the uninit functions leave the memory to the
// caller. The module's working state lives behind the records' pointers, in
// memory of its own. Every function is meant for one calling thread; the
// playing state and the cursor may be read while the engine's threads run.

#include <cstdint>

namespace ostrel::audio {

enum class Result {
    Success = 0,
    GenericError,
    InvalidArgs,
    InvalidOperation,
    OutOfMemory,
    DoesNotExist,
    AccessDenied,
    InvalidFile,
    IoError,
    NoBackend,
};

// The enumerator's own name ("DoesNotExist", "InvalidFile", ...).
const char* resultName(Result result);

namespace detail {
struct EngineState;
struct SoundState;
} // namespace detail

struct Engine {
    detail::EngineState* state;
};

struct Sound {
    detail::SoundState* state;
};

// Sounds are always streamed; the flag is accepted for callers that say so.
inline constexpr std::uint32_t SoundFlagStream = 1;

// Opens the default playback device and starts mixing at once (silence until a
// sound plays). Falls back to the null output when no device opens, so the
// only failures are running out of memory or threads.
Result engineInit(Engine* engine);
// Stops the engine's thread and closes the output. Sounds must be
// uninitialised first. Returns within a bounded time whatever the device does:
// a device that does not let go is left to the engine's thread, which
// releases the rest of the engine should it ever return.
void engineUninit(Engine* engine);
// "alsa" or "null": which output the engine writes to (a diagnostic).
const char* engineOutputName(const Engine* engine);

// Opens `path` and decodes its first frames to know it is playable: a missing
// file gives DoesNotExist, an unreadable one AccessDenied, one without
// decodable MPEG audio InvalidFile. The sound is stopped until soundStart.
Result soundInitFromFile(Engine* engine, const char* path, std::uint32_t flags, Sound* sound);
void soundUninit(Sound* sound);
// Takes effect when the decoder reaches the end of the file.
void soundSetLooping(Sound* sound, bool looping);
// Starting a playing sound does nothing; one that has played to its end cannot be restarted.
Result soundStart(Sound* sound);
// False before the start and once the output has taken the last decoded frame.
bool soundIsPlaying(const Sound* sound);
// Frames of the sound the output has taken, divided by the output rate; within
// the current pass when looping.
Result soundGetCursorInSeconds(const Sound* sound, float* seconds);

} // namespace ostrel::audio
