#pragma once

// What every GPU test program shares: one off-screen renderer for the whole
// process (opening a context and building the production's pipeline takes
// seconds under the sanitizers), its programs built once each, and the
// conversions between music time and the section counter.

#include "tests/support/offscreen_frame.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>

namespace ostrel::gpu_test {

using offscreen::Picture;
using offscreen::Probe;
using offscreen::Program;

// Music time in seconds at section counter `section` (16 beats at 123 bpm).
inline float timeAtSection(double section) { return static_cast<float>(section * 960.0 / 123.0); }

// The falling and rising ramp exactly as the timeline describes it, for
// either order of the edges.
double ramp(double edge0, double edge1, double x);

// Opens the shared renderer on first use; skips the test without a display.
// The renderer is closed, and its leak check run, after the last test.
class GpuTest : public ::testing::Test {
protected:
    void SetUp() override;

    offscreen::OffscreenRenderer& gpu();

    // The production's own pipeline, for the picture as the screen gets it.
    const Program& production();
    // The production's programs rendering into floats.
    const Program& productionProbe();
    // The production's vertex program with a test fragment program, built
    // once per process and format.
    const Program& withFragment(std::span<const std::uint32_t> fragment, VkFormat format);

private:
    const Program& program(std::span<const std::uint32_t> vertex, std::span<const std::uint32_t> fragment,
                           VkFormat format);
};

} // namespace ostrel::gpu_test
