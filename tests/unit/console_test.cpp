/*
 * Checks the exact bytes the console functions write to stderr: each table row prints through
 * debugPrint, logError or a messages helper under a StderrCapture and compares the captured text.
 * The placeholders covered are {s} for text, {?s} for optional text, {} for decimals and error
 * values, and {x} for hex; other braces pass through. Further tests close stderr under the
 * printer, race two threads, and let fatalStop abort in a child process.
 */
#include "core/console.hpp"
#include "core/messages.hpp"
#include "tests/support/output_capture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ostrel {
namespace {

using testing::StderrCapture;
using OptionalText = std::optional<std::string_view>;

struct PrintCase {
    const char* name;
    void (*print)();
    std::string_view expected;
};

// Inserted text is copied as it is, so its % and braces are never read as placeholders; the
// largest 64-bit value prints in full; an Error prints with the prefix error. before its tag,
// while logErrMainFailed and printResultName print the bare name.
const PrintCase print_cases[] = {
    {"TextIsWrittenAsItIs", [] { debugPrint("<{s}>", std::string_view("%d {s} {} \n")); }, "<%d {s} {} \n>"},
    {"EmptyTextWritesNothing", [] { debugPrint("a{s}b\n", std::string_view()); }, "ab\n"},
    {"AbsentOptionalTextIsNull", [] { debugPrint("[{?s}]", OptionalText{}); }, "[null]"},
    {"PresentOptionalText", [] { debugPrint("[{?s}]", OptionalText{"llvmpipe"}); }, "[llvmpipe]"},
    {"DecimalWithoutPadding", [] { debugPrint("{} {} {}", 0u, 9u, 18446744073709551615ull); },
     "0 9 18446744073709551615"},
    {"HexLowerCaseWithoutPrefix", [] { debugPrint("0x{x}", 0x7f00dead00u); }, "0x7f00dead00"},
    {"ErrorValueHasItsTag", [] { debugPrint("{}\n", Error::OutOfHostMemory); }, "error.OutOfHostMemory\n"},
    {"UnknownBracesAreLiteral", [] { debugPrint("{y} {?} {"); }, "{y} {?} {"},
    {"LogErrorFramesTheLine", [] { logError("too many framesInFlight {} max supported {}", 9u, 8u); },
     "error: too many framesInFlight 9 max supported 8\n"},
    {"LogErrorOfNullDescription", [] { messages::logErrWindowCreateFailed(std::nullopt); },
     "error: failed to create GLFW window: null\n"},
    {"GlfwLineEndsWithAnEmptyLine",
     [] { messages::logErrGlfw(Error::NotInitialized, "The GLFW library is not initialized"); },
     "error: glfw: error.NotInitialized: The GLFW library is not initialized\n\n"},
    {"MainFailurePrintsTheBareName", [] { messages::logErrMainFailed(Error::NoSuitableDevice); },
     "error: NoSuitableDevice\n"},
    {"PresentErrorValueLine", [] { messages::printErrorValue(Error::Unknown); }, "error.Unknown\n"},
    {"ResultNameLine", [] { messages::printResultName(Error::DeviceLost); }, "DeviceLost\n"},
};

class ConsoleBytes : public ::testing::TestWithParam<PrintCase> {};

TEST_P(ConsoleBytes, AreExactlyAsFormatted) {
    StderrCapture capture;
    GetParam().print();
    EXPECT_EQ(capture.text(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Placeholders, ConsoleBytes, ::testing::ValuesIn(print_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Console, WritesToAClosedStderrChangeNothing) {
    // A duplicate is kept so fd 2 can be put back; between close and dup2 every write fails, and
    // the prints must survive that.
    const int saved = ::dup(STDERR_FILENO);
    ::close(STDERR_FILENO);
    debugPrint("lost {s}\n", std::string_view("quietly"));
    logError("also lost");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    // Capture starts only after stderr is restored, so the lost lines cannot appear in it.
    StderrCapture capture;
    debugPrint("still printing\n");
    EXPECT_EQ(capture.text(), "still printing\n");
}

TEST(Console, MessagesOfTwoThreadsNeverInterleave) {
    // A message of many pieces: if the lock did not cover the whole message,
    // pieces of the other thread would land between them.
    constexpr int rounds = 2000;
    StderrCapture capture;
    auto printer = [](std::string_view letter) {
        for (int i = 0; i < rounds; ++i)
            debugPrint("{s}{s}{s}{s}\n", letter, letter, letter, letter);
    };
    std::thread a(printer, "a");
    std::thread b(printer, "b");
    a.join();
    b.join();
    const std::string text = capture.text();
    // Two threads, rounds messages each, five bytes per message; the exact total also shows no
    // message was dropped.
    ASSERT_EQ(text.size(), 2u * rounds * 5);
    // Walks five-byte slots; each must be one whole message from a single thread.
    for (std::size_t line = 0; line < text.size(); line += 5) {
        const std::string_view message(text.data() + line, 5);
        EXPECT_TRUE(message == "aaaa\n" || message == "bbbb\n") << "at byte " << line << ": " << message;
    }
}

// The anchored regex requires the message and its newline to be the whole stderr output.
TEST(ConsoleDeathTest, FatalStopPrintsItsMessageAndAborts) { EXPECT_DEATH(fatalStop("TEST FAIL"), "^TEST FAIL\n$"); }

} // namespace
} // namespace ostrel
