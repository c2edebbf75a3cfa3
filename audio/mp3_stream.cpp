#include "audio/mp3_stream.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::audio::detail {

namespace {

// Bytes of junk libmpg123 may skip to find the next frame after losing sync.
// Enough for a damaged frame or two; no more, so garbage ends the stream soon.
constexpr long resync_limit = 1024;

// More format announcements in a row than this mean the stream is broken.
constexpr int max_format_changes = 4;

// What may follow the last frame of a file: an ID3v1 tag (128 bytes), a small
// APE tag, a cut-off frame.
constexpr std::int64_t max_trailing_bytes = 2048;

Result resultFromOpenErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR: return Result::DoesNotExist;
    case EACCES:
    case EPERM: return Result::AccessDenied;
    case ENOMEM: return Result::OutOfMemory;
    default: return Result::IoError;
    }
}

// Only regular files: a pipe or a device could block or never end, and a
// directory holds no audio. Opened non-blocking so a FIFO cannot stall the open.
Result openRegularFile(const char* path, Mp3Stream& stream) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return resultFromOpenErrno(errno);
    struct stat status{};
    Result result = Result::Success;
    if (::fstat(fd, &status) != 0) {
        result = Result::IoError;
    } else if (!S_ISREG(status.st_mode)) {
        result = Result::InvalidFile;
    } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        result = Result::IoError;
    }
    if (result != Result::Success) {
        ::close(fd);
        return result;
    }
    stream.fd = fd;
    stream.file_size = status.st_size;
    return Result::Success;
}

bool libraryReady() {
    // A no-op in current libmpg123, required by older ones; once per process.
    static const bool ready = mpg123_init() == MPG123_OK;
    return ready;
}

// Stereo float at every rate the decoder knows and nothing else, so libmpg123
// never falls back to its own resampling or to integer output.
bool configure(mpg123_handle* handle) {
    const long flags = MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_STEREO | MPG123_NO_FRANKENSTEIN;
    if (mpg123_param(handle, MPG123_FLAGS, flags, 0.0) != MPG123_OK) return false;
    if (mpg123_param(handle, MPG123_VERBOSE, 0, 0.0) != MPG123_OK) return false;
    if (mpg123_param(handle, MPG123_RESYNC_LIMIT, resync_limit, 0.0) != MPG123_OK) return false;
    if (mpg123_format_none(handle) != MPG123_OK) return false;
    const long* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    for (std::size_t i = 0; i < count; ++i) {
        if (mpg123_format(handle, rates[i], MPG123_STEREO, MPG123_ENC_FLOAT_32) != MPG123_OK) return false;
    }
    return true;
}

Result createDecoder(Mp3Stream& stream) {
    if (!libraryReady()) return Result::GenericError;
    int error = MPG123_OK;
    stream.handle = mpg123_new(nullptr, &error);
    if (stream.handle == nullptr) return error == MPG123_OUT_OF_MEM ? Result::OutOfMemory : Result::GenericError;
    if (!configure(stream.handle)) return Result::GenericError;
    return Result::Success;
}

// True when the decoder delivers what configure() asked for.
bool readFormat(Mp3Stream& stream) {
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(stream.handle, &rate, &channels, &encoding) != MPG123_OK) return false;
    if (channels != 2 || encoding != MPG123_ENC_FLOAT_32 || rate <= 0) return false;
    stream.rate = rate;
    return true;
}

void trackContiguity(Mp3Stream& stream) {
    mpg123_frameinfo2 info{};
    if (mpg123_info2(stream.handle, &info) != MPG123_OK) {
        stream.contiguous = false;
        return;
    }
    const std::int64_t offset = mpg123_framepos(stream.handle);
    if (stream.next_frame_offset >= 0 && offset != stream.next_frame_offset) stream.contiguous = false;
    stream.next_frame_offset = offset + info.framesize;
}

DecodedFrame endOf(DecodedFrame::Status status) { return {status, nullptr, 0}; }

} // namespace

Result mp3Open(Mp3Stream& stream, const char* path) {
    Result result = openRegularFile(path, stream);
    if (result != Result::Success) return result;
    result = createDecoder(stream);
    if (result == Result::Success && mpg123_open_fd(stream.handle, stream.fd) != MPG123_OK) {
        result = Result::InvalidFile;
    }
    // Asking for the format parses up to the first frame header (libmpg123
    // gives up after a bounded stretch of junk).
    if (result == Result::Success && !readFormat(stream)) result = Result::InvalidFile;
    if (result != Result::Success) mp3Close(stream);
    return result;
}

void mp3Close(Mp3Stream& stream) {
    if (stream.handle != nullptr) {
        mpg123_close(stream.handle);
        mpg123_delete(stream.handle);
        stream.handle = nullptr;
    }
    if (stream.fd >= 0) {
        ::close(stream.fd);
        stream.fd = -1;
    }
}

DecodedFrame mp3Next(Mp3Stream& stream) {
    for (int changes = 0; changes <= max_format_changes; ++changes) {
        off_t number = 0;
        unsigned char* audio = nullptr;
        std::size_t bytes = 0;
        const int status = mpg123_decode_frame(stream.handle, &number, &audio, &bytes);
        if (status == MPG123_NEW_FORMAT) {
            if (!readFormat(stream)) return endOf(DecodedFrame::Status::Error);
            continue;
        }
        if (status == MPG123_DONE) return endOf(DecodedFrame::Status::End);
        if (status != MPG123_OK) return endOf(DecodedFrame::Status::Error);
        trackContiguity(stream);
        const std::size_t frames = bytes / (2 * sizeof(float));
        if (frames > max_frame_samples) return endOf(DecodedFrame::Status::Error);
        return {DecodedFrame::Status::Frame, reinterpret_cast<float*>(audio), frames};
    }
    return endOf(DecodedFrame::Status::Error);
}

bool mp3AtFileEnd(const Mp3Stream& stream) {
    return stream.next_frame_offset >= 0 && stream.file_size - stream.next_frame_offset <= max_trailing_bytes;
}

bool mp3Rewind(Mp3Stream& stream) {
    if (mpg123_seek(stream.handle, 0, SEEK_SET) < 0) return false;
    stream.next_frame_offset = -1;
    return true;
}

} // namespace ostrel::audio::detail
