#include "runtime/standard_streams.hpp"

#include "core/console.hpp"
#include "tests/support/output_capture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

bool sameFile(int fd, const struct stat& file) {
    struct stat now{};
    return fstat(fd, &now) == 0 && now.st_dev == file.st_dev && now.st_ino == file.st_ino;
}

// In a child process, since the test closes its own standard streams: which
// descriptors are closed before the call, and whether afterwards the closed
// ones lead to /dev/null, the open one (a pipe) is left alone, and the next
// file opened gets a descriptor above 2.
TEST(StandardStreams, ClosedOnesAreReservedOnDevNullAndOpenOnesStay) {
    for (const std::vector<int>& closed : std::vector<std::vector<int>>{{2}, {0, 2}, {0, 1, 2}, {}}) {
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            struct stat dev_null{};
            struct stat a_pipe{};
            if (stat("/dev/null", &dev_null) != 0 || fstat(pipe_ends[1], &a_pipe) != 0) _exit(10);
            for (int fd = 0; fd <= 2; ++fd)
                dup2(pipe_ends[1], fd);
            close(pipe_ends[0]);
            close(pipe_ends[1]);
            for (const int fd : closed)
                close(fd);

            reserveStandardStreams();

            for (int fd = 0; fd <= 2; ++fd) {
                bool was_closed = false;
                for (const int c : closed)
                    was_closed = was_closed || c == fd;
                if (!sameFile(fd, was_closed ? dev_null : a_pipe)) _exit(20 + fd);
            }
            const int next = open("/dev/null", O_RDONLY);
            _exit(next > 2 ? 0 : 30);
        }
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // 2x: descriptor x is not what it should be; 30: a standard descriptor was free.
        EXPECT_EQ(WEXITSTATUS(status), 0) << closed.size() << " closed";
    }
}

// While standard error is set aside, what another party writes on
// descriptor 2 is dropped; a console message waits and is written once
// standard error is back, and writes after that reach it again.
TEST(StandardStreams, SetAsideDropsOthersWritesAndHoldsTheConsoles) {
    testing::StderrCapture captured;
    std::thread console_writer;
    {
        const StandardErrorSetAside set_aside;
        constexpr std::string_view library_line = "a library's line\n";
        EXPECT_EQ(write(STDERR_FILENO, library_line.data(), library_line.size()),
                  static_cast<ssize_t>(library_line.size()));
        console_writer = std::thread([] { debugPrint("the program's line\n"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(captured.text(), "");
    }
    console_writer.join();
    constexpr std::string_view after = "after\n";
    EXPECT_EQ(write(STDERR_FILENO, after.data(), after.size()), static_cast<ssize_t>(after.size()));
    EXPECT_EQ(captured.text(), "the program's line\nafter\n");
}

} // namespace
} // namespace ostrel
