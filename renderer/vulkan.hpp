#pragma once

// Vulkan's types and GLFW's window type, in the order that lets GLFW declare
// its Vulkan helpers. No Vulkan function is linked: the build defines
// VK_NO_PROTOTYPES and every entry point comes from a dispatch table.

#include <vulkan/vulkan.h>

#include <GLFW/glfw3.h>
