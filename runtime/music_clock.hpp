#pragma once

// The music time that drives the picture. The playback position moves in
// steps as the audio threads consume the sound, so several frames may read the
// same value; between two changes the clock runs on with the wall clock.

#include "audio/audio.hpp"
#include "core/error.hpp"

namespace ostrel {

// A signed 128-bit count: wall-clock nanoseconds since 1970 never overflow it.
__extension__ typedef __int128 Nanoseconds;

struct MusicClock {
    float lastAudioCursor = 0.0f;    // the position read in the previous frame, seconds
    double musicTime = 0.0;          // seconds
    Nanoseconds musicTimeNs = 0;     // the same time, the base that wall-clock steps add to
    Nanoseconds lastWallClockNs = 0; // the previous frame's wall clock; 0 before the first frame
};

// The clock of the run; zero until the first frame.
extern MusicClock musicClock;

// One frame's step from a position reading and the wall clock. A failed
// reading changes nothing and is handed back.
Result<void> advanceMusicClock(MusicClock& clock, Result<float> cursor, Nanoseconds now);

// Reads the soundtrack's position and the wall clock and advances `musicClock`.
Result<void> updateMusicClock(const audio::Sound* soundtrack);

// The system's real-time clock, in nanoseconds since 1970-01-01 00:00 UTC.
Nanoseconds wallClockNow();

} // namespace ostrel
