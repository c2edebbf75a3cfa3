// The fragment program's timeline on lavapipe: black before the fade-in and
// after the fade-out, opaque everywhere, a new picture at every section
// boundary, and the scenes composed with the fades and digits as the
// timeline table says.

#include "tests/shaders/gpu_fixture.hpp"
#include "tests/shaders/test_programs.hpp"

#include <cmath>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::gpu_test {
namespace {

// The section counter as the fragment program computes it, in 32-bit floats.
float sectionCounter(float time) {
    const float eight_beat_units = ((time / 120.0f) * 123.0f) / 4.0f;
    return eight_beat_units / 2.0f;
}

std::size_t unlitPixels(const Picture& picture) {
    std::size_t black = 0;
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
        black += (picture.rgba[i] | picture.rgba[i + 1] | picture.rgba[i + 2]) == 0 ? 1 : 0;
    }
    return black;
}

class Timeline : public GpuTest {};

// The screen is black and opaque, as the eye sees it and as the program wrote it.
TEST_F(Timeline, IsBlackAtTheStartAndFromSection23On) {
    // Time 0 is the bottom of the fade-in; 179.52 s is just past section 23.
    for (const float time : {0.0f, 179.52f, 185.0f, 200.0f, 300.0f}) {
        const auto picture = gpu().render(production(), 96, 54, time);
        ASSERT_TRUE(picture.has_value()) << picture.error();
        EXPECT_EQ(unlitPixels(*picture), std::size_t{96} * 54) << "at " << time << " s";

        const auto probe = gpu().renderProbe(productionProbe(), 96, 54, time);
        ASSERT_TRUE(probe.has_value()) << probe.error();
        std::size_t not_black = 0;
        for (std::size_t i = 0; i < probe->rgba.size(); i += 4) {
            const bool black = probe->rgba[i] == 0.0f && probe->rgba[i + 1] == 0.0f && probe->rgba[i + 2] == 0.0f &&
                               probe->rgba[i + 3] == 1.0f;
            not_black += black ? 0 : 1;
        }
        EXPECT_EQ(not_black, 0u) << "at " << time << " s";
    }
}

TEST_F(Timeline, WritesAlphaOneInEverySection) {
    std::vector<float> times;
    for (int section = 0; section < 24; ++section) {
        times.push_back(timeAtSection(section + 0.5));
        times.push_back(timeAtSection(section));
    }
    times.push_back(200.0f);
    for (const float time : times) {
        const auto probe = gpu().renderProbe(productionProbe(), 32, 18, time);
        ASSERT_TRUE(probe.has_value()) << probe.error();
        std::size_t other = 0;
        for (std::size_t i = 3; i < probe->rgba.size(); i += 4)
            other += probe->rgba[i] == 1.0f ? 0 : 1;
        EXPECT_EQ(other, 0u) << "at " << time << " s (section " << sectionCounter(time) << ")";
    }
}

class SectionBoundary : public GpuTest, public ::testing::WithParamInterface<int> {};

// Just before and just after each boundary, 8 ms of music time apart. Where
// the scene changes, most of the screen does.
TEST_P(SectionBoundary, ChangesThePicture) {
    const int boundary = GetParam();
    const double half_gap = 0.0005;
    const auto before = gpu().render(production(), 64, 36, timeAtSection(boundary - half_gap));
    ASSERT_TRUE(before.has_value()) << before.error();
    const auto after = gpu().render(production(), 64, 36, timeAtSection(boundary + half_gap));
    ASSERT_TRUE(after.has_value()) << after.error();

    std::size_t changed = 0;
    for (std::size_t i = 0; i < before->rgba.size(); i += 4) {
        changed += before->at((i / 4) % 64, (i / 4) / 64) != after->at((i / 4) % 64, (i / 4) / 64) ? 1 : 0;
    }
    const bool scene_cut =
        boundary == 4 || boundary == 8 || boundary == 10 || boundary == 14 || boundary == 16 || boundary == 18;
    ::testing::Test::RecordProperty("changed_pixels", static_cast<int>(changed));
    EXPECT_GT(changed, scene_cut ? std::size_t{64} * 36 / 2 : 0) << changed << " pixels changed";
}

INSTANTIATE_TEST_SUITE_P(Sections, SectionBoundary, ::testing::Range(1, 23),
                         [](const auto& info) { return "Section" + std::to_string(info.param); });

// The layers of a composed picture: scene programs run alone with the progress
// value main gives them, at the same time and extent.
struct Layers {
    Probe floor;          // opening scene, progress = section counter
    Probe opening_digits; // digit mask, progress = section counter
    Probe tunnel;         // closing scene, progress = section counter - 20
    Probe closing_digits; // digit mask, progress = (28 - section counter) / 4
};

// What the timeline says one pixel channel is, from its layers.
using Composition = std::function<double(const Layers&, std::size_t, double)>;

struct CompositionCase {
    std::string name;
    double section;
    Composition expected;
};

void PrintTo(const CompositionCase& c, std::ostream* out) { *out << c.name; }

// The scenes' ray marches turn last-bit differences between two compiled
// programs into a few parts in a thousand at some pixels; a wrong weight or a
// layer left out is off by far more.
bool matches(double got, double want) {
    if (std::isnan(got) || std::isnan(want)) return std::isnan(got) && std::isnan(want);
    return std::abs(got - want) <= 1e-5 + 1e-2 * std::abs(want);
}

class TimelineComposition : public GpuTest, public ::testing::WithParamInterface<CompositionCase> {};

TEST_P(TimelineComposition, MatchesTheTable) {
    constexpr std::uint32_t width = 48, height = 27;
    const float time = timeAtSection(GetParam().section);
    const auto render = [&](std::span<const std::uint32_t> fragment, Probe& out) {
        auto probe = gpu().renderProbe(withFragment(fragment, offscreen::probe_format), width, height, time);
        if (!probe) return ADD_FAILURE() << probe.error(), false;
        out = std::move(*probe);
        return true;
    };
    Layers layers;
    ASSERT_TRUE(render(test_programs::openingFloor(), layers.floor));
    ASSERT_TRUE(render(test_programs::openingDigits(), layers.opening_digits));
    ASSERT_TRUE(render(test_programs::closingTunnel(), layers.tunnel));
    ASSERT_TRUE(render(test_programs::closingDigits(), layers.closing_digits));
    const auto production = gpu().renderProbe(productionProbe(), width, height, time);
    ASSERT_TRUE(production.has_value()) << production.error();

    const double section = sectionCounter(time);
    std::size_t wrong = 0;
    std::ostringstream first;
    for (std::size_t i = 0; i < production->rgba.size(); ++i) {
        if (i % 4 == 3) continue;
        const double want = GetParam().expected(layers, i, section);
        const double got = production->rgba[i];
        if (!matches(got, want) && wrong++ == 0) {
            first << "pixel " << i / 4 << " channel " << i % 4 << ": " << got << ", expected " << want;
        }
    }
    EXPECT_EQ(wrong, 0u) << first.str();
}

double opening(const Layers& layers, std::size_t i, double section) {
    return double{layers.floor.rgba[i]} * layers.opening_digits.rgba[i] * ramp(0.0, 1.0, section);
}
double floorOnly(const Layers& layers, std::size_t i, double section) {
    return layers.floor.rgba[i] * ramp(0.0, 1.0, section);
}
// The tunnel fades out over sections 20 to 22 under a falling ramp; light
// digits join it after section 20.
double closing(const Layers& layers, std::size_t i, double section) {
    const double tunnel = layers.tunnel.rgba[i] * ramp(22.0, 20.0, section);
    return section > 20.0 ? tunnel + (1.0 - layers.closing_digits.rgba[i]) : tunnel;
}
double digitsFading(const Layers& layers, std::size_t i, double section) {
    return (1.0 - layers.closing_digits.rgba[i]) * (1.0 - ramp(22.0, 23.0, section));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, TimelineComposition,
    ::testing::Values(CompositionCase{"FadeInQuarter", 0.25, opening}, CompositionCase{"FadeInHalf", 0.5, opening},
                      CompositionCase{"DigitsOverFloor", 1.5, opening}, CompositionCase{"FloorAlone", 3.0, floorOnly},
                      CompositionCase{"TunnelFull", 19.0, closing}, CompositionCase{"TunnelExactlyFull", 20.0, closing},
                      CompositionCase{"TunnelFading", 20.5, closing}, CompositionCase{"TunnelHalved", 21.0, closing},
                      CompositionCase{"TunnelAlmostGone", 21.75, closing},
                      CompositionCase{"DigitsAlone", 22.25, digitsFading},
                      CompositionCase{"DigitsHalfway", 22.5, digitsFading},
                      CompositionCase{"DigitsNearlyOut", 22.9, digitsFading}),
    [](const auto& info) { return info.param.name; });

// The opening scene fades itself out over the last quarter of its second
// section, so the cut to the tunnel comes from black.
TEST_F(Timeline, OpeningIsBlackJustBeforeTheTunnel) {
    const auto fading = gpu().render(production(), 96, 54, timeAtSection(3.7));
    ASSERT_TRUE(fading.has_value()) << fading.error();
    EXPECT_LT(unlitPixels(*fading), std::size_t{96} * 54 / 2);
    const auto faded = gpu().render(production(), 96, 54, timeAtSection(3.9995));
    ASSERT_TRUE(faded.has_value()) << faded.error();
    EXPECT_EQ(unlitPixels(*faded), std::size_t{96} * 54);
}

} // namespace
} // namespace ostrel::gpu_test
