#pragma once

// Redirects a standard stream's fd into a temporary file for the lifetime of
// the object, so a test can read back exactly the bytes that were written.

#include <cstdio>
#include <string>
#include <unistd.h>

namespace ostrel::testing {

class OutputCapture {
public:
    explicit OutputCapture(int fd) : fd_(fd), file_(std::tmpfile()) {
        flushStdio();
        saved_ = ::dup(fd_);
        ::dup2(::fileno(file_), fd_);
    }
    ~OutputCapture() {
        restore();
        std::fclose(file_);
    }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Everything written so far; the capture stays in place.
    std::string text() const {
        std::string bytes;
        const off_t size = ::lseek(::fileno(file_), 0, SEEK_END);
        bytes.resize(static_cast<std::size_t>(size));
        if (size > 0) (void)::pread(::fileno(file_), bytes.data(), bytes.size(), 0);
        return bytes;
    }

    void restore() {
        if (saved_ < 0) return;
        flushStdio();
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }

private:
    // Bytes still buffered by stdio belong on the side of the switch they were written on.
    static void flushStdio() {
        std::fflush(stdout);
        std::fflush(stderr);
    }

    int fd_;
    std::FILE* file_;
    int saved_ = -1;
};

class StderrCapture : public OutputCapture {
public:
    StderrCapture() : OutputCapture(STDERR_FILENO) {}
};

class StdoutCapture : public OutputCapture {
public:
    StdoutCapture() : OutputCapture(STDOUT_FILENO) {}
};

} // namespace ostrel::testing
