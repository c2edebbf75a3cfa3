// The quad behind every picture, on lavapipe: it covers the whole image at
// any extent and music time, and a frame depends on nothing but its inputs.

#include "tests/shaders/gpu_fixture.hpp"
#include "tests/shaders/test_programs.hpp"

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace ostrel::gpu_test {
namespace {

struct Extent {
    std::uint32_t width;
    std::uint32_t height;
};

void PrintTo(const Extent& extent, std::ostream* out) { *out << extent.width << "x" << extent.height; }

// The vertex program spins the quad by time + 10 sin(time): these reach
// angles all round the circle, the section starts and the far end.
constexpr std::array coverage_times{0.0f,   0.25f,   0.5f,   1.0f,   1.5f,    2.0f,    3.0f,
                                    4.71f,  7.805f,  15.61f, 31.22f, 62.44f,  93.66f,  124.88f,
                                    156.1f, 171.71f, 179.5f, 200.0f, 1000.0f, 4321.5f, 12345.0f};

class Quad : public GpuTest {};

class QuadCoverage : public GpuTest, public ::testing::WithParamInterface<Extent> {};

// A constant colour shows exactly where the quad lands; the clear colour,
// with alpha 0, wherever it misses.
TEST_P(QuadCoverage, ReachesEveryPixelAtEveryTime) {
    const Program& red = withFragment(test_programs::constantColour(), offscreen::picture_format);
    const Extent extent = GetParam();
    for (const float time : coverage_times) {
        const auto frame = gpu().render(red, extent.width, extent.height, time);
        ASSERT_TRUE(frame.has_value()) << frame.error();
        std::size_t missed = 0;
        std::size_t first = 0;
        for (std::size_t i = 0; i < frame->rgba.size(); i += 4) {
            const bool red_pixel = frame->rgba[i] == 255 && frame->rgba[i + 1] == 0 && frame->rgba[i + 2] == 0 &&
                                   frame->rgba[i + 3] == 255;
            if (!red_pixel && missed++ == 0) first = i / 4;
        }
        EXPECT_EQ(missed, 0u) << "at time " << time << ", first at (" << first % extent.width << ", "
                              << first / extent.width << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Extents, QuadCoverage,
                         ::testing::Values(Extent{1920, 1080}, Extent{1080, 1920}, Extent{4000, 500}, Extent{64, 64}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// The production's own programs at the full screen size: no pixel keeps the
// clear colour's alpha of 0.
TEST_F(Quad, ProductionFillsAFullHdFrame) {
    for (const double section : {9.0, 22.5}) {
        const auto frame = gpu().render(production(), 1920, 1080, timeAtSection(section));
        ASSERT_TRUE(frame.has_value()) << frame.error();
        std::size_t opaque = 0;
        std::size_t lit = 0;
        for (std::size_t i = 0; i < frame->rgba.size(); i += 4) {
            opaque += frame->rgba[i + 3] == 255 ? 1 : 0;
            lit += (frame->rgba[i] | frame->rgba[i + 1] | frame->rgba[i + 2]) != 0 ? 1 : 0;
        }
        EXPECT_EQ(opaque, std::size_t{1920} * 1080) << "section " << section;
        EXPECT_GT(lit, std::size_t{1920} * 1080 / 10) << "section " << section;
    }
}

// Nothing carries over between frames: each moment, rendered again after all
// the others, gives the same bits, down to the floats the program wrote.
TEST_F(Quad, AFrameRenderedTwiceIsBitIdentical) {
    const std::array sections{0.5, 3.0, 5.5, 9.0, 11.0, 13.0, 15.0, 17.0, 19.0, 21.0, 22.5};
    std::vector<Probe> first;
    std::vector<Picture> first_pictures;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const float time = timeAtSection(sections[i]);
            const auto probe = gpu().renderProbe(productionProbe(), 96, 54, time);
            ASSERT_TRUE(probe.has_value()) << probe.error();
            const auto picture = gpu().render(production(), 96, 54, time);
            ASSERT_TRUE(picture.has_value()) << picture.error();
            if (round == 0) {
                first.push_back(*probe);
                first_pictures.push_back(*picture);
                continue;
            }
            // Compared as bytes: a NaN must come back as the same NaN.
            EXPECT_EQ(std::memcmp(first[i].rgba.data(), probe->rgba.data(), probe->rgba.size() * sizeof(float)), 0)
                << "section " << sections[i];
            EXPECT_EQ(first_pictures[i], *picture) << "section " << sections[i];
        }
    }
}

} // namespace
} // namespace ostrel::gpu_test
