/*
 * Looks the failure up in renderer_error_table, prints its name, and returns the renderer's error
 * tagged with the caller's source location.
 */
#include "renderer/renderer_error.hpp"

#include "core/console.hpp"
#include "core/messages.hpp"

namespace ostrel {

std::unexpected<Error> reportRendererFailure(Error failure, std::source_location where) {
    const std::optional<Error> renderer_error = rendererError(failure);
    check(renderer_error.has_value(), "a renderer failure without a row in the renderer's error table");
    messages::printResultName(failure);
    return fail(*renderer_error, where);
}

} // namespace ostrel
