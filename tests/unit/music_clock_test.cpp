#include "runtime/music_clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace ostrel {
namespace {

constexpr Nanoseconds ms = 1000000;
// An ordinary wall-clock reading, far from 1970.
constexpr Nanoseconds some_day = Nanoseconds{1797292800} * 1000000000;

struct Frame {
    float cursor;
    Nanoseconds wall;
    double time;
};

struct Sequence {
    const char* name;
    std::vector<Frame> frames;
};

class MusicClockSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(MusicClockSequence, GivesTheTimesOfEachFrame) {
    MusicClock clock;
    for (std::size_t i = 0; i < GetParam().frames.size(); ++i) {
        const Frame& frame = GetParam().frames[i];
        ASSERT_TRUE(advanceMusicClock(clock, frame.cursor, frame.wall));
        EXPECT_NEAR(clock.musicTime, frame.time, 1e-9) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Readings, MusicClockSequence,
    ::testing::Values(
        // The first frame adds no wall-clock step: a first reading of 0 is time 0.
        Sequence{"StillPositionRunsOnTheWallClock",
                 {{0.0f, some_day, 0.0},
                  {0.0f, some_day + 10 * ms, 0.01},
                  {0.5f, some_day + 20 * ms, 0.5},
                  {0.5f, some_day + 30 * ms, 0.51}}},
        // A moved position is taken as it is, even when that steps the time back.
        Sequence{"AMovedPositionIsTakenEvenBackwards",
                 {{1.0f, some_day, 1.0},
                  {1.0f, some_day + 15 * ms, 1.015},
                  {1.0f, some_day + 30 * ms, 1.03},
                  {1.02f, some_day + 45 * ms, 1.0199999809265137}}},
        Sequence{"TwoStillSecondsAddTwoSeconds", {{3.0f, some_day, 3.0}, {3.0f, some_day + 2000 * ms, 5.0}}},
        Sequence{"AClockSetBackGoesBack",
                 {{3.0f, some_day, 3.0}, {3.0f, some_day + 100 * ms, 3.1}, {3.0f, some_day - 4900 * ms, -1.9}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MusicClock, KeepsNanosecondsExactOverManySmallSteps) {
    MusicClock clock;
    ASSERT_TRUE(advanceMusicClock(clock, 0.25f, some_day));
    constexpr int steps = 600000; // 100 minutes of frames at 100 Hz with a still position
    for (int i = 1; i <= steps; ++i)
        ASSERT_TRUE(advanceMusicClock(clock, 0.25f, some_day + i * 10 * ms));
    EXPECT_EQ(clock.musicTimeNs, Nanoseconds{250000000} + Nanoseconds{steps} * 10 * ms);
    EXPECT_DOUBLE_EQ(clock.musicTime, 0.25 + steps * 0.01);
}

TEST(MusicClock, AFailedReadingChangesNothing) {
    MusicClock clock;
    ASSERT_TRUE(advanceMusicClock(clock, 2.0f, some_day));
    const MusicClock before = clock;
    const auto advanced = advanceMusicClock(clock, std::unexpected(Error::InvalidOperation), some_day + 50 * ms);
    ASSERT_FALSE(advanced);
    EXPECT_EQ(advanced.error(), Error::InvalidOperation);
    EXPECT_EQ(clock.lastAudioCursor, before.lastAudioCursor);
    EXPECT_EQ(clock.musicTime, before.musicTime);
    EXPECT_EQ(clock.musicTimeNs, before.musicTimeNs);
    EXPECT_EQ(clock.lastWallClockNs, before.lastWallClockNs);
}

TEST(MusicClock, AReadingThatIsNoTimeLetsTheClockRunOn) {
    for (const float unusable : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::max()}) {
        MusicClock clock;
        ASSERT_TRUE(advanceMusicClock(clock, 1.0f, some_day));
        ASSERT_TRUE(advanceMusicClock(clock, unusable, some_day + 10 * ms));
        EXPECT_NEAR(clock.musicTime, 1.01, 1e-9) << unusable;
        // A good reading afterwards is taken at once (it differs from the stored one).
        ASSERT_TRUE(advanceMusicClock(clock, 1.5f, some_day + 20 * ms));
        EXPECT_EQ(clock.musicTime, 1.5) << unusable;
    }
}

// The largest position whose count of nanoseconds stays below 2^127: as a
// double, 0x1.12e0bep+97 s times 10^9 is 9223371776000000000 * 2^64 ns, above
// 2^126. The next float up is 2^127 ns or more.
constexpr float last_position = 0x1.12e0bep+97f;
constexpr Nanoseconds last_position_ns = Nanoseconds{9223371776000000000u} << 64;
constexpr Nanoseconds largest_ns = (Nanoseconds{1} << 126) - 1 + (Nanoseconds{1} << 126);

TEST(MusicClock, TakesPositionsUpToTheEndsOfTheCount) {
    struct Case {
        float position;
        // The count taken, or none when the position cannot be taken and the
        // clock runs on from its one second.
        std::optional<Nanoseconds> ns;
    };
    const Case cases[] = {
        {last_position, last_position_ns},
        {-last_position, -last_position_ns},
        {std::nextafter(last_position, INFINITY), std::nullopt},
        {std::nextafter(-last_position, -INFINITY), std::nullopt},
    };
    for (const Case& c : cases) {
        MusicClock clock;
        ASSERT_TRUE(advanceMusicClock(clock, 1.0f, some_day));
        ASSERT_TRUE(advanceMusicClock(clock, c.position, some_day + 10 * ms));
        if (c.ns) {
            EXPECT_TRUE(clock.musicTimeNs == *c.ns) << c.position;
            EXPECT_EQ(clock.musicTime, static_cast<double>(c.position));
        } else {
            EXPECT_TRUE(clock.musicTimeNs == 1010 * ms) << c.position;
        }
    }
}

// A wall-clock step beyond the end of the count holds the time at that end
// instead of wrapping round to the other.
TEST(MusicClock, AStepPastTheEndOfTheCountHoldsThere) {
    const Nanoseconds far = Nanoseconds{1} << 120;
    for (const float position : {last_position, -last_position}) {
        MusicClock clock;
        ASSERT_TRUE(advanceMusicClock(clock, position, some_day));
        const Nanoseconds now = position > 0 ? some_day + far : some_day - far;
        ASSERT_TRUE(advanceMusicClock(clock, position, now));
        EXPECT_TRUE(clock.musicTimeNs == (position > 0 ? largest_ns : -largest_ns - 1)) << position;
        EXPECT_EQ(clock.musicTime, (position > 0 ? 0x1p127 : -0x1p127) / 1e9);
    }
}

TEST(MusicClock, WallClockIsNanosecondsSince1970) {
    const Nanoseconds now = wallClockNow();
    EXPECT_GT(now, Nanoseconds{1700000000} * 1000000000) << "after 2023";
    EXPECT_LT(now, Nanoseconds{4102444800} * 1000000000) << "before 2100";
}

} // namespace
} // namespace ostrel
