#include "core/error.hpp"

#include <array>

namespace ostrel {

namespace {

constexpr std::array errorNames{
#define OSTREL_ERROR_NAME(name) std::string_view{#name},
    OSTREL_ERRORS(OSTREL_ERROR_NAME)
#undef OSTREL_ERROR_NAME
};

} // namespace

std::string_view errorName(Error error) { return errorNames.at(static_cast<std::size_t>(error)); }

namespace {
// Written only on the main thread, where all of the program's own logic runs.
ErrorOrigin origin;
} // namespace

ErrorOrigin lastErrorOrigin() { return origin; }

std::unexpected<Error> fail(Error error, std::source_location where) {
    origin = {where, true};
    return std::unexpected(error);
}

} // namespace ostrel
