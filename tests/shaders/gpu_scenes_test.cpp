// Every scene on lavapipe, through the production's own pipeline at moments
// spread over its sections: each shows a picture with structure, neither
// flat nor black, none lets a NaN decide a min, max or clamp, and no pixel
// meets an operation whose result Vulkan leaves undefined.

#include "tests/shaders/gpu_fixture.hpp"
#include "tests/shaders/test_programs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <set>
#include <string>

namespace ostrel::gpu_test {
namespace {

struct Moment {
    std::string scene;
    double section;
};

void PrintTo(const Moment& moment, std::ostream* out) { *out << moment.scene << " at section " << moment.section; }

struct Spread {
    std::size_t colours;
    double deviation; // of the grey level, 0 to 255
    double unlit;     // share of pixels with all three channels 0
};

Spread spreadOf(const Picture& picture) {
    std::set<std::uint32_t> colours;
    double sum = 0.0, squares = 0.0;
    std::size_t unlit = 0;
    const std::size_t pixels = picture.rgba.size() / 4;
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
        const std::uint8_t r = picture.rgba[i], g = picture.rgba[i + 1], b = picture.rgba[i + 2];
        colours.insert(std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b);
        const double grey = (r + g + b) / 3.0;
        sum += grey;
        squares += grey * grey;
        unlit += (r | g | b) == 0 ? 1 : 0;
    }
    const double mean = sum / static_cast<double>(pixels);
    return {colours.size(), std::sqrt(std::max(0.0, squares / static_cast<double>(pixels) - mean * mean)),
            static_cast<double>(unlit) / static_cast<double>(pixels)};
}

class Scene : public GpuTest, public ::testing::WithParamInterface<Moment> {};

TEST_P(Scene, ShowsAPictureWithStructure) {
    const auto picture = gpu().render(production(), 96, 54, timeAtSection(GetParam().section));
    ASSERT_TRUE(picture.has_value()) << picture.error();
    const Spread spread = spreadOf(*picture);
    ::testing::Test::RecordProperty("colours", static_cast<int>(spread.colours));
    ::testing::Test::RecordProperty("deviation", std::to_string(spread.deviation));
    ::testing::Test::RecordProperty("unlit", std::to_string(spread.unlit));
    // The digits are grey and the first tunnel is dark in places by design.
    EXPECT_GE(spread.colours, 32u);
    EXPECT_GE(spread.deviation, 8.0);
    EXPECT_LE(spread.unlit, 0.75);
}

// GLSL leaves min, max and clamp open when an operand is not a number:
// lavapipe returns the other operand, another driver may return the NaN. The
// scenes are rendered once under each rule (at a size where the rare
// cancelled normals do occur) and must come out the same, bit for bit.
TEST_P(Scene, LetsNoNaNDecideAMinMaxOrClamp) {
    constexpr std::uint32_t width = 480, height = 270;
    const float time = timeAtSection(GetParam().section);
    const auto wins =
        gpu().renderProbe(withFragment(test_programs::nanWins(), offscreen::probe_format), width, height, time);
    ASSERT_TRUE(wins.has_value()) << wins.error();
    const auto loses =
        gpu().renderProbe(withFragment(test_programs::nanLoses(), offscreen::probe_format), width, height, time);
    ASSERT_TRUE(loses.has_value()) << loses.error();
    std::size_t differing = 0, first = 0;
    for (std::size_t pixel = 0; pixel < std::size_t{width} * height; ++pixel) {
        if (std::memcmp(&wins->rgba[pixel * 4], &loses->rgba[pixel * 4], 4 * sizeof(float)) == 0) continue;
        if (differing++ == 0) first = pixel;
    }
    EXPECT_EQ(differing, 0u) << "first at (" << first % width << ", " << first / width << "): " << wins->rgba[first * 4]
                             << " against " << loses->rgba[first * 4];
}

// What lavapipe does with an operation whose result is undefined proves
// nothing about another driver, so the probe checks each such operation's
// operands instead (see undefined_probe.frag for the kinds) and every pixel
// must meet none. The same size as above, where the rare cases do occur.
TEST_P(Scene, MeetsNoOperationWithAnUndefinedResult) {
    constexpr std::uint32_t width = 480, height = 270;
    const auto probe = gpu().renderProbe(withFragment(test_programs::undefinedProbe(), offscreen::probe_format), width,
                                         height, timeAtSection(GetParam().section));
    ASSERT_TRUE(probe.has_value()) << probe.error();
    std::size_t met = 0, first = 0;
    unsigned kinds = 0;
    for (std::size_t pixel = 0; pixel < std::size_t{width} * height; ++pixel) {
        const unsigned here = static_cast<unsigned>(probe->rgba[pixel * 4]);
        if (here == 0) continue;
        if (met++ == 0) first = pixel;
        kinds |= here;
    }
    EXPECT_EQ(met, 0u) << "kinds " << kinds << ", first at (" << first % width << ", " << first / width << ")";
}

std::string momentName(const ::testing::TestParamInfo<Moment>& info) {
    char section[16];
    std::snprintf(section, sizeof(section), "%g", info.param.section);
    std::string name = info.param.scene + "AtSection" + section;
    std::ranges::replace(name, '.', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Moments, Scene,
    ::testing::Values(Moment{"DigitsOverFloor", 0.5}, Moment{"DigitsOverFloor", 1.5}, Moment{"Floor", 1.0},
                      Moment{"Floor", 2.5}, Moment{"Floor", 3.5}, Moment{"Tunnel", 4.25}, Moment{"Tunnel", 5.5},
                      Moment{"Tunnel", 6.75}, Moment{"Tunnel", 7.5}, Moment{"Clusters", 8.25}, Moment{"Clusters", 9.0},
                      Moment{"Clusters", 9.75}, Moment{"Corridor", 10.25}, Moment{"Corridor", 11.5},
                      Moment{"Corridor", 12.75}, Moment{"Corridor", 13.75}, Moment{"Ornaments", 14.25},
                      Moment{"Ornaments", 15.0}, Moment{"Ornaments", 15.75}, Moment{"Spheres", 16.25},
                      Moment{"Spheres", 17.0}, Moment{"Spheres", 17.75}, Moment{"ClosingTunnel", 18.25},
                      Moment{"ClosingTunnel", 19.0}, Moment{"ClosingTunnel", 19.75},
                      Moment{"ClosingTunnelAndDigits", 20.5}, Moment{"ClosingTunnelAndDigits", 21.5},
                      Moment{"Digits", 22.25}, Moment{"Digits", 22.6}),
    momentName);

} // namespace
} // namespace ostrel::gpu_test
