// The shared building blocks the scenes rely on, run on lavapipe through test
// programs that include the production's shader files: the rotation's
// row-vector convention, the built-ins defined by formula, the digit
// overlay's modulo and segment table, and a falling ramp inside a distance
// field. Each probe writes its results into known pixels of a float image.

#include "tests/shaders/gpu_fixture.hpp"
#include "tests/shaders/test_programs.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

namespace ostrel::gpu_test {
namespace {

class SharedFunction : public GpuTest {};

TEST_F(SharedFunction, RotationTurnsARowVector) {
    constexpr std::uint32_t cases = 32;
    const auto probe =
        gpu().renderProbe(withFragment(test_programs::rotationProbe(), offscreen::probe_format), cases, 1, 0.0f);
    ASSERT_TRUE(probe.has_value()) << probe.error();
    for (std::uint32_t i = 0; i < cases; ++i) {
        // The probe's inputs for pixel i.
        const double a = i * 0.41 - 6.0;
        const double x = 1.5 - 0.1 * i;
        const double y = -0.75 + 0.06 * i;
        // (x, y) * rot(a); the matrix times a column vector would give
        // (x cos a - y sin a, x sin a + y cos a) instead.
        const double turned_x = x * std::cos(a) + y * std::sin(a);
        const double turned_y = -x * std::sin(a) + y * std::cos(a);
        const auto [vx, vy, px, pz] = probe->at(i, 0);
        EXPECT_NEAR(vx, turned_x, 1e-4) << "case " << i << ", angle " << a;
        EXPECT_NEAR(vy, turned_y, 1e-4) << "case " << i << ", angle " << a;
        EXPECT_NEAR(px, turned_x, 1e-4) << "p.xz, case " << i;
        EXPECT_NEAR(pz, turned_y, 1e-4) << "p.xz, case " << i;
    }
}

// Row by row, the sums the probe builds from its column x.
std::int64_t moduloProbeSum(std::uint32_t x, std::uint32_t row) {
    const std::int64_t column = x;
    switch (row) {
    case 0: return column - 64;
    case 1: return -2147483648LL + column * 7;
    case 2: return 2147483647LL - column * 7;
    default: return (column - 64) * 16777259;
    }
}

TEST_F(SharedFunction, DigitModuloHasTheSignOfTheDivisor) {
    const auto probe =
        gpu().renderProbe(withFragment(test_programs::moduloProbe(), offscreen::probe_format), 128, 4, 0.0f);
    ASSERT_TRUE(probe.has_value()) << probe.error();
    for (std::uint32_t row = 0; row < 4; ++row) {
        for (std::uint32_t x = 0; x < 128; ++x) {
            const std::int64_t sum = moduloProbeSum(x, row);
            const std::int64_t wanted = ((sum % 10) + 10) % 10;
            EXPECT_EQ(probe->at(x, row)[0], static_cast<float>(wanted)) << sum << " % 10";
        }
    }
}

// The segments of the ten glyphs as any seven-segment display draws them:
// top, upper right, lower right, bottom, lower left, upper left, middle.
constexpr std::array<const char*, 10> glyph_segments{
    "111111.", // 0
    ".11....", // 1
    "11.11.1", // 2
    "1111..1", // 3
    ".11..11", // 4
    "1.11.11", // 5
    "1.11111", // 6
    "111....", // 7
    "1111111", // 8
    "1111.11", // 9
};

// The probe's row `row` as a segment string: '1' where the mask is dark.
std::string segmentsShown(const Probe& probe, std::uint32_t row, std::uint32_t columns = 7) {
    std::string shown;
    for (std::uint32_t segment = 0; segment < columns; ++segment)
        shown += probe.at(segment, row)[0] < 0.5f ? '1' : '.';
    return shown;
}

TEST_F(SharedFunction, DigitTableIndexVShowsGlyphVPlusOne) {
    const auto probe =
        gpu().renderProbe(withFragment(test_programs::digitProbe(), offscreen::probe_format), 8, 20, 0.0f);
    ASSERT_TRUE(probe.has_value()) << probe.error();
    EXPECT_EQ(segmentsShown(*probe, 7), "1111111") << "index 7 lights every segment";
    EXPECT_EQ(segmentsShown(*probe, 0), ".11....") << "index 0 lights the two right-hand segments";
    for (std::uint32_t index = 0; index < 10; ++index) {
        // Column 7 is the upper ring's hole, which no glyph lights.
        EXPECT_EQ(segmentsShown(*probe, index, 8), std::string(glyph_segments[(index + 1) % 10]) + ".")
            << "table index " << index;
        // The widest gaps swallow the middle of every segment.
        EXPECT_EQ(segmentsShown(*probe, index + 10, 8), "........") << "table index " << index << ", widest gaps";
    }
}

// The operands formula_probe.frag gives pixel `column` for operand `which`.
float formulaOperand(std::uint32_t column, std::uint32_t which, std::uint32_t exponent_base) {
    std::uint32_t h = (column * 16u + which) * 2654435761u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return std::bit_cast<float>((h & 0x80000000u) | ((exponent_base + ((h >> 28) & 7u)) << 23) | (h & 0x7fffffu));
}

// mix, fract, mod and smoothstep are their formulas, rounded step by step
// in 32 bits, on hashed operands where a driver's own order (mix as
// x (1 - a) + y a, a fused multiply-add anywhere) gives other last bits.
// The divisions are taken from the probe, since GLSL lets a driver round
// them less tightly.
TEST_F(SharedFunction, BuiltInsDefinedByFormulaAreComputedAsWritten) {
    constexpr std::uint32_t cases = 256;
    const auto probe =
        gpu().renderProbe(withFragment(test_programs::formulaProbe(), offscreen::probe_format), cases, 4, 0.0f);
    ASSERT_TRUE(probe.has_value()) << probe.error();
    const char* names[] = {"mix", "fract", "mod", "smoothstep"};
    for (std::uint32_t row = 0; row < 4; ++row) {
        std::size_t differing = 0;
        std::ostringstream first;
        for (std::uint32_t i = 0; i < cases; ++i) {
            const auto [got, quotient, unused, alpha] = probe->at(i, row);
            float want = 0.0f;
            if (row == 0) {
                const float a = formulaOperand(i, 0, 124), b = formulaOperand(i, 1, 124), t = formulaOperand(i, 2, 124);
                want = a + t * (b - a);
            } else if (row == 1) {
                const float x = formulaOperand(i, 3, 129);
                want = x - std::floor(x);
            } else if (row == 2) {
                const float x = formulaOperand(i, 4, 129), y = std::abs(formulaOperand(i, 5, 125));
                want = x - y * std::floor(quotient);
            } else {
                const float t = std::clamp(quotient, 0.0f, 1.0f);
                want = t * t * (3.0f - 2.0f * t);
            }
            if (std::bit_cast<std::uint32_t>(got) != std::bit_cast<std::uint32_t>(want) && differing++ == 0)
                first << "case " << i << ": " << std::hexfloat << got << ", formula " << want;
        }
        EXPECT_EQ(differing, 0u) << names[row] << ", first " << first.str();
    }
}

// The ornament grid's floor ripples with an amplitude that falls from full at
// the ornament's surface to nothing one unit away: ramp(1, 0, distance), a
// ramp with its edges in falling order. The probe gives the field, the floor
// without ripples and the ripple's sine, from which the ramp's value follows.
TEST_F(SharedFunction, RippleAmplitudeFallsWithTheOrnamentsDistance) {
    constexpr std::uint32_t width = 96, height = 48;
    // At 1.95 s the ornament of the cell at the origin bobs down onto the floor.
    const auto probe =
        gpu().renderProbe(withFragment(test_programs::rippleProbe(), offscreen::probe_format), width, height, 1.95f);
    ASSERT_TRUE(probe.has_value()) << probe.error();

    std::size_t inside_ramp = 0, beyond_ramp = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto [ornament, field, floor, sine] = probe->at(x, y);
            // Only where the rippled floor is the nearer surface, and the sine
            // is large enough to divide by.
            if (field >= ornament || std::abs(sine) < 0.25f) continue;
            const double amplitude = (double{field} - floor) / (0.05 * sine);
            EXPECT_NEAR(amplitude, ramp(1.0, 0.0, ornament), 1e-3) << "at distance " << ornament;
            if (ornament > 0.05f && ornament < 0.95f) ++inside_ramp;
            if (ornament >= 1.0f) ++beyond_ramp;
        }
    }
    // The slice must reach into the ramp and past it for the check to mean anything.
    EXPECT_GE(inside_ramp, 50u);
    EXPECT_GE(beyond_ramp, 50u);
}

// GLSL leaves smoothstep undefined for edges in falling order. The build writes
// every smoothstep out as its formula, which holds for that order too, so no
// driver can tell a bare smoothstep(1.0, 0.0, x) from the explicit
// 1 - smoothstep(0.0, 1.0, x) today; the sources still never pass constant
// edges in falling order, so that no picture depends on that step of the build.
TEST(ShaderSources, WriteEveryFallingRampExplicitly) {
    const std::regex constant_edges(R"(smoothstep\(\s*(-?[0-9.]+)\s*,\s*(-?[0-9.]+)\s*,)");
    std::size_t checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(OSTREL_SHADER_SOURCE_DIR)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path());
        const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        for (std::sregex_iterator match(text.begin(), text.end(), constant_edges), end; match != end; ++match) {
            ++checked;
            EXPECT_LT(std::stod((*match)[1]), std::stod((*match)[2]))
                << entry.path().filename().string() << ": " << match->str();
        }
    }
    EXPECT_GE(checked, 20u) << "the shader sources were not found under " << OSTREL_SHADER_SOURCE_DIR;
}

} // namespace
} // namespace ostrel::gpu_test
