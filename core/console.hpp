#pragma once

// Diagnostic output. Every message goes to standard error, piece by piece, with
// no buffering in the process, under one process-wide lock so messages from
// different threads never interleave. Write failures are swallowed: a process
// whose stderr leads nowhere behaves exactly like one with a console.
//
// Placeholders:
//   {s}   a text, written byte for byte        (std::string_view)
//   {?s}  an optional text, "null" when absent  (std::optional<std::string_view>)
//   {}    an unsigned integer in decimal, or an Error as "error.<Name>"
//   {x}   an unsigned integer in lower-case hexadecimal, no prefix
// Formats are checked against their arguments at compile time.

#include "core/error.hpp"

#include <concepts>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace ostrel {

extern std::mutex stderrMutex;

namespace console {

enum class ArgKind : std::uint8_t { Text, OptionalText, Unsigned, ErrorValue };
enum class Placeholder : std::uint8_t { Text, OptionalText, Decimal, Hex };

template <class T> consteval ArgKind argKindOf() {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, Error>) {
        return ArgKind::ErrorValue;
    } else if constexpr (std::is_same_v<U, std::optional<std::string_view>>) {
        return ArgKind::OptionalText;
    } else if constexpr (std::unsigned_integral<U> && !std::is_same_v<U, bool>) {
        return ArgKind::Unsigned;
    } else {
        static_assert(std::is_convertible_v<const U&, std::string_view>,
                      "console arguments are texts, optional texts, unsigned integers or errors");
        return ArgKind::Text;
    }
}

consteval bool accepts(Placeholder placeholder, ArgKind kind) {
    switch (placeholder) {
    case Placeholder::Text: return kind == ArgKind::Text;
    case Placeholder::OptionalText: return kind == ArgKind::OptionalText;
    case Placeholder::Decimal: return kind == ArgKind::Unsigned || kind == ArgKind::ErrorValue;
    case Placeholder::Hex: return kind == ArgKind::Unsigned;
    }
    return false;
}

// Recognises a placeholder at the start of `text`; returns its length or 0.
constexpr std::size_t placeholderAt(std::string_view text, Placeholder& which) {
    constexpr std::pair<std::string_view, Placeholder> table[] = {
        {"{s}", Placeholder::Text},
        {"{?s}", Placeholder::OptionalText},
        {"{}", Placeholder::Decimal},
        {"{x}", Placeholder::Hex},
    };
    for (const auto& [spelling, kind] : table) {
        if (text.starts_with(spelling)) {
            which = kind;
            return spelling.size();
        }
    }
    return 0;
}

void formatMismatch(); // not constexpr: calling it makes a bad format a compile error

// A message format whose placeholders have been matched, one by one, with the
// argument types at compile time.
template <class... Args> struct Format {
    std::string_view text;

    template <std::size_t N> consteval Format(const char (&literal)[N]) : text(literal, N - 1) {
        constexpr ArgKind kinds[] = {argKindOf<Args>()..., ArgKind::Text};
        std::size_t used = 0;
        for (std::size_t i = 0; i < text.size();) {
            Placeholder which{};
            const std::size_t length = placeholderAt(text.substr(i), which);
            if (length == 0) {
                ++i;
                continue;
            }
            if (used >= sizeof...(Args) || !accepts(which, kinds[used])) formatMismatch();
            ++used;
            i += length;
        }
        if (used != sizeof...(Args)) formatMismatch();
    }
};

struct Arg {
    ArgKind kind;
    std::string_view text;
    bool present;
    std::uint64_t number;
    Error error;
};

template <class T> Arg makeArg(const T& value) {
    constexpr ArgKind kind = argKindOf<T>();
    if constexpr (kind == ArgKind::ErrorValue) {
        return {kind, {}, true, 0, value};
    } else if constexpr (kind == ArgKind::OptionalText) {
        return {kind, value.value_or(std::string_view{}), value.has_value(), 0, {}};
    } else if constexpr (kind == ArgKind::Unsigned) {
        return {kind, {}, true, static_cast<std::uint64_t>(value), {}};
    } else {
        return {kind, std::string_view{value}, true, 0, {}};
    }
}

// Writes prefix, the formatted message and suffix as one message under stderrMutex.
void print(std::string_view prefix, std::string_view format, std::span<const Arg> args, std::string_view suffix);

// Writes all of `bytes` to fd 2, continuing short writes. False when a write failed.
bool writePiece(std::string_view bytes);

} // namespace console

// Writes the message unchanged.
template <class... Args> void debugPrint(console::Format<std::type_identity_t<Args>...> format, const Args&... args) {
    const console::Arg packed[] = {console::makeArg(args)..., console::Arg{}};
    console::print({}, format.text, std::span(packed, sizeof...(Args)), {});
}

// Writes "error: ", the message and a newline as one message.
template <class... Args> void logError(console::Format<std::type_identity_t<Args>...> format, const Args&... args) {
    const console::Arg packed[] = {console::makeArg(args)..., console::Arg{}};
    console::print("error: ", format.text, std::span(packed, sizeof...(Args)), "\n");
}

// The same for an error line of a named scope: "error(<scope>): ".
template <class... Args>
void logScopedError(std::string_view prefix, console::Format<std::type_identity_t<Args>...> format,
                    const Args&... args) {
    const console::Arg packed[] = {console::makeArg(args)..., console::Arg{}};
    console::print(prefix, format.text, std::span(packed, sizeof...(Args)), "\n");
}

// Prints `message` and a newline, then ends the process abnormally. For the
// states the program cannot go on from: a leak at shut-down, memory exhausted
// where no error can be returned, and broken internal invariants.
[[noreturn]] void fatalStop(std::string_view message);

// Internal consistency check: a failure is a programming error, never an input.
inline void check(bool condition, std::string_view what) {
    if (!condition) [[unlikely]]
        fatalStop(what);
}

} // namespace ostrel
