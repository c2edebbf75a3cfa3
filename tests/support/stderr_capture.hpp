#pragma once

// Redirects fd 2 into a temporary file for the lifetime of the object, so a
// test can read back exactly the bytes the program wrote.

#include <cstdio>
#include <string>
#include <unistd.h>

namespace ostrel::testing {

class StderrCapture {
public:
    StderrCapture() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) { ::dup2(::fileno(file_), STDERR_FILENO); }
    ~StderrCapture() {
        restore();
        std::fclose(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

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
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

private:
    std::FILE* file_;
    int saved_;
};

} // namespace ostrel::testing
