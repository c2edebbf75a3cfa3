#include "runtime/standard_streams.hpp"

#include "core/console.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace ostrel {

void reserveStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is taken, and those below `fd` are open
        // by now: the new one is `fd` itself.
        const int opened = open("/dev/null", O_RDWR);
        if (opened != -1 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

StandardErrorSetAside::StandardErrorSetAside() : console_(stderrMutex) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null == -1) return;
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (saved_ != -1 && dup2(null, STDERR_FILENO) == -1) {
        close(saved_);
        saved_ = -1;
    }
    close(null);
}

StandardErrorSetAside::~StandardErrorSetAside() {
    if (saved_ == -1) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
}

} // namespace ostrel
