#include "runtime/music_clock.hpp"

#include "runtime/soundtrack.hpp"

#include <ctime>
#include <optional>

namespace ostrel {

MusicClock musicClock;

namespace {

// Seconds as whole nanoseconds, truncated toward zero; none when the value is
// not a number or does not fit.
std::optional<Nanoseconds> toNanoseconds(double seconds) {
    const double ns = seconds * 1000000000.0;
    constexpr double limit = 0x1p126;
    if (!(ns > -limit && ns < limit)) return std::nullopt;
    return static_cast<Nanoseconds>(ns);
}

} // namespace

Result<void> advanceMusicClock(MusicClock& clock, Result<float> cursor, Nanoseconds now) {
    if (!cursor) return std::unexpected(cursor.error());

    // Compared as floats: a NaN on either side counts as a change. A reading
    // that is no usable time at all (not finite) is passed over like an
    // unchanged one, so the picture keeps running on the wall clock.
    const auto cursorNs = toNanoseconds(static_cast<double>(*cursor));
    if (*cursor != clock.lastAudioCursor && cursorNs) {
        clock.musicTime = static_cast<double>(*cursor);
        clock.musicTimeNs = *cursorNs;
    } else {
        // Before the first frame there is no previous reading to measure from.
        const bool first = clock.lastWallClockNs == 0;
        const Nanoseconds step = first ? 0 : now - clock.lastWallClockNs;
        // Summing in integer nanoseconds loses nothing over many small steps.
        clock.musicTimeNs += step;
        clock.musicTime = static_cast<double>(clock.musicTimeNs) / 1000000000.0;
    }
    clock.lastAudioCursor = *cursor;
    clock.lastWallClockNs = now;
    return {};
}

Nanoseconds wallClockNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<Nanoseconds>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

Result<void> updateMusicClock(const audio::Sound* soundtrack) {
    float seconds = 0.0f;
    Result<float> cursor = seconds;
    if (const auto result = audio::soundGetCursorInSeconds(soundtrack, &seconds); result != audio::Result::Success) {
        cursor = fail(audioError(result));
    } else {
        cursor = seconds;
    }
    return advanceMusicClock(musicClock, cursor, wallClockNow());
}

} // namespace ostrel
