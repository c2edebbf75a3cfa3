#pragma once

// The three ways GLFW talks to the program: the keyboard, framebuffer-size
// changes and its own errors. All of them run on the main thread, inside
// glfwPollEvents/glfwWaitEvents or inside the failing GLFW call.

#include "core/error.hpp"

#include <optional>

struct GLFWwindow;

namespace ostrel {

// Raised on every framebuffer-size change; the frame loop clears it after it
// has rebuilt the swapchain.
extern bool framebufferResized;

void keyCallback(GLFWwindow* window, int key, int scancode, int action, int mods);
void framebufferSizeCallback(GLFWwindow* window, int width, int height);
void glfwErrorCallback(int code, const char* description);

// GLFW's error codes 0x10001..0x1000E as the program's errors; none for 0 and
// for codes GLFW does not define.
std::optional<Error> glfwError(int code);

} // namespace ostrel
