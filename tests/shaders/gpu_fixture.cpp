/*
 * Keeps one off-screen renderer and its built programs for the whole test process. SetUp opens the
 * renderer on first use and records a failed open, so later tests fail at once instead of
 * retrying. Programs are built through the renderer and cached, and a registered test environment
 * closes the renderer after the last test.
 */
#include "tests/shaders/gpu_fixture.hpp"

#include "shaders/spirv.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

namespace ostrel::gpu_test {

namespace {

struct Shared {
    std::unique_ptr<offscreen::OffscreenRenderer> renderer;
    std::optional<std::string> failure;
    // Keyed by the fragment code's address, not its contents, plus the format; the vertex code is
    // not part of the key.
    std::map<std::tuple<const std::uint32_t*, VkFormat>, Program> programs;
};

Shared& shared() {
    static Shared state;
    return state;
}

// Closes the renderer once every test has run; a leak fails the program.
class CloseRenderer : public ::testing::Environment {
public:
    void TearDown() override {
        Shared& state = shared();
        if (!state.renderer) return;
        const auto closed = state.renderer->close();
        EXPECT_TRUE(closed.has_value()) << closed.error();
        state.renderer.reset();
    }
};

[[maybe_unused]] ::testing::Environment* const close_renderer = ::testing::AddGlobalTestEnvironment(new CloseRenderer);

} // namespace

double ramp(double edge0, double edge1, double x) {
    // With falling edges the division flips sign: ramp(1, 0, 0.25) gives t = 0.75 and returns
    // 0.84375.
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

void GpuTest::SetUp() {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display to open a window on";
    Shared& state = shared();
    // Once either member is set, no further open is tried.
    if (!state.renderer && !state.failure) {
        auto opened = offscreen::OffscreenRenderer::open();
        if (opened) {
            state.renderer = std::move(*opened);
        } else {
            state.failure = opened.error();
        }
    }
    // A remembered failure stops every later test here, so gpu() is only reached with a renderer
    // present.
    ASSERT_FALSE(state.failure.has_value()) << "the off-screen renderer did not open: " << *state.failure;
}

offscreen::OffscreenRenderer& GpuTest::gpu() { return *shared().renderer; }

// Built on first use and kept for the process; the production's own pipeline
// (no programs given) is keyed by a null fragment program.
const Program& GpuTest::program(std::span<const std::uint32_t> vertex, std::span<const std::uint32_t> fragment,
                                VkFormat format) {
    Shared& state = shared();
    const auto key = std::make_tuple(fragment.data(), format);
    if (const auto found = state.programs.find(key); found != state.programs.end()) return found->second;
    auto made = gpu().addProgram(vertex, fragment, format);
    // A program that cannot be built fails every test that wants it.
    if (!made) {
        ADD_FAILURE() << made.error();
        // A failed build is not cached, so every later request retries it and reports the failure
        // again.
        static const Program none{};
        return none;
    }
    // References into a std::map stay valid across later insertions, so returned programs can be
    // held.
    return state.programs.emplace(key, *made).first->second;
}

const Program& GpuTest::production() { return program({}, {}, offscreen::picture_format); }

const Program& GpuTest::productionProbe() { return withFragment(fragmentShaderSpirv(), offscreen::probe_format); }

const Program& GpuTest::withFragment(std::span<const std::uint32_t> fragment, VkFormat format) {
    return program(vertexShaderSpirv(), fragment, format);
}

} // namespace ostrel::gpu_test
