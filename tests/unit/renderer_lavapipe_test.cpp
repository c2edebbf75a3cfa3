// The renderer's set-up and tear-down on the real driver (lavapipe) and a real,
// hidden window. Needs a display; the unit suite runs under xvfb-run.

#include "renderer/renderer.hpp"
#include "runtime/general_purpose_allocator.hpp"
#include "tests/support/stderr_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace ostrel {
namespace {

// Redirects fd 1, where the validation layer reports, into a temporary file.
class StdoutCapture {
public:
    StdoutCapture() : file_(std::tmpfile()) {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(::fileno(file_), STDOUT_FILENO);
    }
    ~StdoutCapture() {
        restore();
        std::fclose(file_);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::string text() const {
        std::string bytes;
        const off_t size = ::lseek(::fileno(file_), 0, SEEK_END);
        bytes.resize(static_cast<std::size_t>(size));
        if (size > 0) (void)::pread(::fileno(file_), bytes.data(), bytes.size(), 0);
        return bytes;
    }

private:
    std::FILE* file_;
    int saved_ = -1;
};

TEST(RendererOnLavapipe, SetsUpOnAHiddenWindowAndTearsDownCleanly) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display to open a window on";

    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    GLFWwindow* window = glfwCreateWindow(64, 64, "Ostrel", nullptr, nullptr);
    ASSERT_NE(window, nullptr);

    GeneralPurposeAllocator gpa;
    const Allocator allocator = gpa.allocator();
    auto record = allocator.create<Renderer>();
    ASSERT_TRUE(record.has_value());

    StdoutCapture out;
    testing::StderrCapture err;
    const Result<void> done = initRenderer(**record, allocator, "Ostrel", window);
    if (done) deinitRenderer(**record);
    err.restore();
    out.restore();

    allocator.destroy(*record);
    glfwDestroyWindow(window);
    glfwTerminate();

    const std::string printed = err.text();
    ::testing::Test::RecordProperty("printed", printed);
    ASSERT_TRUE(done.has_value()) << errorName(done.error()) << "\n" << printed;
    EXPECT_TRUE(printed.starts_with("Using device: llvmpipe (")) << printed;
    EXPECT_TRUE(printed.ends_with(")\n")) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_EQ(printed.find('\0'), std::string::npos);
    EXPECT_EQ(out.text(), "") << "the validation layer reported";
    EXPECT_FALSE(gpa.deinit());
}

} // namespace
} // namespace ostrel
