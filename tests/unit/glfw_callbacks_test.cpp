/*
 * Checks the three GLFW callbacks the runtime installs: the error callback's stderr report for
 * each error code, the framebuffer-size callback's resize flag, and the key callback's effect on a
 * window's close flag. Output is read back through StderrCapture. The key tests share one hidden
 * window with no client API, made once per suite on the test display, and they skip when no window
 * can be made.
 */
#include "runtime/glfw_callbacks.hpp"
#include "tests/support/output_capture.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace ostrel {
namespace {

using testing::StderrCapture;

TEST(GlfwErrorCallback, NamesAllFourteenCodesAndIgnoresNoError) {
    // The order must follow the codes: names[i] is the name expected for code 0x10001 + i.
    const char* names[] = {"NotInitialized",       "NoCurrentContext",   "InvalidEnum",        "InvalidValue",
                           "OutOfMemory",          "APIUnavailable",     "VersionUnavailable", "PlatformError",
                           "FormatUnavailable",    "NoWindowContext",    "CursorUnavailable",  "FeatureUnavailable",
                           "FeatureUnimplemented", "PlatformUnavailable"};
    for (int i = 0; i < 14; ++i) {
        // A fresh capture each round means the text holds only this call's report.
        StderrCapture capture;
        // Braces, %d and a newline in the message show that it is printed verbatim, not used as a
        // format string.
        glfwErrorCallback(0x10001 + i, "what {s} %d\nhappened");
        EXPECT_EQ(capture.text(), std::string("error: glfw: error.") + names[i] + ": what {s} %d\nhappened\n\n");
    }
    StderrCapture capture;
    // Code 0 must print nothing at all, not even the blank line that follows every other report.
    glfwErrorCallback(0, "no error");
    EXPECT_EQ(capture.text(), "");
}

TEST(FramebufferSizeCallback, RaisesTheFlagForEverySize) {
    for (const auto& [width, height] : {std::pair{0, 0}, {1920, 1080}, {1, 4000}}) {
        // The flag is a shared global, so it is cleared first to show that this call raised it,
        // even for a 0 by 0 size.
        framebufferResized = false;
        framebufferSizeCallback(nullptr, width, height);
        EXPECT_TRUE(framebufferResized);
    }
    framebufferSizeCallback(nullptr, 5, 5);
    EXPECT_TRUE(framebufferResized) << "a second event before the loop looks changes nothing";
    // The callback only ever raises the flag, so it is cleared here to leave the shared global
    // false for later tests.
    framebufferResized = false;
}

// The key callback acts on a real window's close flag, so these run against
// GLFW on the test display.
class KeyCallback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // With no DISPLAY or a failed glfwInit the window stays null, and SetUp then skips every
        // test.
        if (std::getenv("DISPLAY") == nullptr || glfwInit() != GLFW_TRUE) return;
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        // GLFW_NO_API keeps GLFW from making a graphics context for the window.
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        window = glfwCreateWindow(64, 64, "key test", nullptr, nullptr);
    }
    static void TearDownTestSuite() {
        if (window != nullptr) glfwDestroyWindow(window);
        glfwTerminate();
    }
    void SetUp() override {
        if (window == nullptr) GTEST_SKIP() << "no display";
        // Every test starts with the close flag down, whatever an earlier test left.
        glfwSetWindowShouldClose(window, GLFW_FALSE);
    }

    static inline GLFWwindow* window = nullptr;
};

TEST_F(KeyCallback, EscapePressQuitsWhateverTheModifiers) {
    // The modifier sets include caps lock alone and two modifiers combined, and none of them may
    // stop Escape from quitting.
    for (const int mods : {0, GLFW_MOD_SHIFT, GLFW_MOD_CONTROL, GLFW_MOD_CAPS_LOCK, GLFW_MOD_ALT | GLFW_MOD_SUPER}) {
        glfwSetWindowShouldClose(window, GLFW_FALSE);
        StderrCapture capture;
        keyCallback(window, GLFW_KEY_ESCAPE, 9, GLFW_PRESS, mods);
        EXPECT_EQ(capture.text(), "Quitting\n") << "mods " << mods;
        EXPECT_TRUE(glfwWindowShouldClose(window)) << "mods " << mods;
    }
}

TEST_F(KeyCallback, EverythingElseDoesNothing) {
    struct Event {
        int key;
        int action;
    };
    const Event ignored[] = {
        {GLFW_KEY_ESCAPE, GLFW_REPEAT}, {GLFW_KEY_ESCAPE, GLFW_RELEASE}, {GLFW_KEY_UNKNOWN, GLFW_PRESS},
        {GLFW_KEY_SPACE, GLFW_PRESS},   {GLFW_KEY_LEFT, GLFW_PRESS},     {GLFW_KEY_RIGHT, GLFW_PRESS},
        {GLFW_KEY_UP, GLFW_PRESS},      {GLFW_KEY_DOWN, GLFW_PRESS},     {GLFW_KEY_Q, GLFW_PRESS},
    };
    StderrCapture capture;
    // A single capture covers all nine events, so output from any one of them fails the test.
    for (const auto [key, action] : ignored)
        keyCallback(window, key, 0, action, 0);
    EXPECT_EQ(capture.text(), "");
    EXPECT_FALSE(glfwWindowShouldClose(window));
}

} // namespace
} // namespace ostrel
