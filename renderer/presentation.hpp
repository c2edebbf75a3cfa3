#pragma once

// The frame loop presents on the graphics queue, but device selection only
// asks for some family that can present. A device whose graphics family
// cannot present to the window's surface is refused before any frame, rather
// than failing (or hanging) at its first presentation.

#include "renderer/renderer.hpp"

namespace ostrel {

// Asks whether the graphics queue's family can present to the Renderer's
// surface. When it cannot, prints why and returns NoSuitableDevice; a failed
// query comes back unprinted as OutOfHostMemory, OutOfDeviceMemory,
// SurfaceLostKHR or Unknown.
Result<void> checkGraphicsPresentation(const Renderer& renderer);

} // namespace ostrel
