#include "runtime/music_clock.hpp"

#include "runtime/soundtrack.hpp"

#include <ctime>
#include <optional>

namespace ostrel {

MusicClock musicClock;

namespace {

// 2^127 - 1 and -2^127, the ends of the signed 128-bit count.
constexpr Nanoseconds largest_ns = (Nanoseconds{1} << 126) - 1 + (Nanoseconds{1} << 126);
constexpr Nanoseconds smallest_ns = -largest_ns - 1;

// Seconds as whole nanoseconds, truncated toward zero; none when the value is
// not a number or does not fit. Every double below 2^127 truncates to at most
// 2^127 - 1, and -2^127 itself is the smallest count.
std::optional<Nanoseconds> toNanoseconds(double seconds) {
    const double ns = seconds * 1000000000.0;
    constexpr double limit = 0x1p127;
    if (!(ns >= -limit && ns < limit)) return std::nullopt;
    return static_cast<Nanoseconds>(ns);
}

// A wall-clock step added to the time: a sum beyond the count's range stays
// at its end rather than wrapping round to the other.
Nanoseconds addStep(Nanoseconds time, Nanoseconds step) {
    Nanoseconds sum = 0;
    if (!__builtin_add_overflow(time, step, &sum)) return sum;
    return step > 0 ? largest_ns : smallest_ns;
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
        clock.musicTimeNs = addStep(clock.musicTimeNs, step);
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
