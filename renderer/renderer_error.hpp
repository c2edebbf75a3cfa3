#pragma once

// The renderer's own errors (the lower-camel-case members of Error) and the
// one table by which the swapchain, image-view and window-surface code turns
// a failure into one of them. Such a failure is printed as its name on a line
// of its own ("SurfaceLostKHR\n") and the renderer's error is returned.

#include "core/error.hpp"
#include "renderer/vk_result.hpp"

#include <optional>
#include <source_location>

namespace ostrel {

struct RendererErrorRow {
    Error failure;
    Error renderer_error;
};

// The failure's name without its vendor suffix, in lower camel case.
inline constexpr RendererErrorRow renderer_error_table[] = {
    {Error::OutOfHostMemory, Error::outOfHostMemory},
    {Error::OutOfDeviceMemory, Error::outOfDeviceMemory},
    {Error::DeviceLost, Error::deviceLost},
    {Error::SurfaceLostKHR, Error::surfaceLost},
    {Error::NativeWindowInUseKHR, Error::nativeWindowInUse},
    {Error::InitializationFailed, Error::initializationFailed},
    {Error::CompressionExhaustedEXT, Error::compressionExhausted},
    {Error::InvalidOpaqueCaptureAddressKHR, Error::invalidOpaqueCaptureAddress},
    {Error::Unknown, Error::unknown},
    {Error::OutOfMemory, Error::outOfMemory},
};

constexpr std::optional<Error> rendererError(Error failure) {
    for (const auto& row : renderer_error_table) {
        if (row.failure == failure) return row.renderer_error;
    }
    return std::nullopt;
}

// True when the table has a row for every failure a command names, so a
// call site's outcomes can be checked against it at compile time.
template <std::size_t Accepted, std::size_t Failures>
consteval bool reportable(const VkOutcomes<Accepted, Failures>& outcomes) {
    for (const Error failure : outcomes.failures) {
        if (!rendererError(failure)) return false;
    }
    return true;
}

// Prints the failure's line and raises the renderer's error for it.
std::unexpected<Error> reportRendererFailure(Error failure,
                                             std::source_location where = std::source_location::current());

} // namespace ostrel
