#include "core/console.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <unistd.h>

namespace ostrel {

std::mutex stderrMutex;

namespace console {

bool writePiece(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

namespace {

bool writeNumber(std::uint64_t value, int base) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value, base).ptr;
    return writePiece({digits.data(), end});
}

bool writeErrorValue(Error error) {
    // "error." and the name are one formatted argument, so they go out as one piece.
    constexpr std::string_view tag = "error.";
    std::array<char, 64> line{};
    const std::string_view name = errorName(error);
    tag.copy(line.data(), tag.size());
    const std::size_t copied = name.copy(line.data() + tag.size(), line.size() - tag.size());
    return writePiece({line.data(), tag.size() + copied});
}

bool writeArg(Placeholder placeholder, const Arg& arg) {
    switch (placeholder) {
    case Placeholder::Text: return writePiece(arg.text);
    case Placeholder::OptionalText: return writePiece(arg.present ? arg.text : "null");
    case Placeholder::Hex: return writeNumber(arg.number, 16);
    case Placeholder::Decimal:
        return arg.kind == ArgKind::ErrorValue ? writeErrorValue(arg.error) : writeNumber(arg.number, 10);
    }
    return false;
}

bool writeMessage(std::string_view format, std::span<const Arg> args) {
    std::size_t next = 0;
    std::size_t literalStart = 0;
    for (std::size_t i = 0; i < format.size();) {
        Placeholder which{};
        const std::size_t length = placeholderAt(format.substr(i), which);
        if (length == 0) {
            ++i;
            continue;
        }
        if (i > literalStart && !writePiece(format.substr(literalStart, i - literalStart))) return false;
        // Formats are checked at compile time; this only guards the lock against a bad caller.
        if (next >= args.size()) return false;
        if (!writeArg(which, args[next++])) return false;
        i += length;
        literalStart = i;
    }
    return literalStart == format.size() || writePiece(format.substr(literalStart));
}

} // namespace

void print(std::string_view prefix, std::string_view format, std::span<const Arg> args, std::string_view suffix) {
    const std::lock_guard lock(stderrMutex);
    // Each step stops the message at the first failed write; the rest is dropped.
    (void)(writePiece(prefix) && writeMessage(format, args) && writePiece(suffix));
}

void formatMismatch() {}

} // namespace console

void fatalStop(std::string_view message) {
    {
        const std::lock_guard lock(stderrMutex);
        (void)(console::writePiece(message) && console::writePiece("\n"));
    }
    std::abort();
}

} // namespace ostrel
