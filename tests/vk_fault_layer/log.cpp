/*
 * Builds one call-log line in a string and writes it to a file descriptor kept in file-scope state
 * that openLog sets. A LogLine starts with the command's name, and each result or handle is
 * appended after a space. write adds the newline and issues a single write call, and it drops the
 * line when no log is open.
 */
#include "log.hpp"

#include "results.hpp"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

namespace fault_layer {

namespace {
int log_fd = -1;
} // namespace

bool openLog(const char* path) {
    log_fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return log_fd >= 0;
}

LogLine::LogLine(Command command) : text_(info(command).name) {}

void LogLine::result(VkResult result) {
    text_ += ' ';
    text_ += resultName(result);
}

void LogLine::injected(VkResult result) {
    text_ += " INJECTED";
    this->result(result);
}

void LogLine::appendHandle(std::uint64_t value) {
    // Sixteen hex digits hold any 64-bit value; for example, 255 becomes "ff" and is logged as "
    // 0xff".
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
    text_ += " 0x";
    text_.append(digits, end);
}

void LogLine::write() {
    if (log_fd < 0) return;
    text_ += '\n';
    // Appends to a regular file are whole; only an interrupted call is repeated.
    while (::write(log_fd, text_.data(), text_.size()) < 0 && errno == EINTR) {
    }
}

} // namespace fault_layer
