#pragma once

// An MP3 file decoded frame by frame with libmpg123: stereo 32-bit float at the
// file's own rate, gapless (position 0 is the first real sample, the encoder's
// delay and padding are cut), quiet (libmpg123 never prints).

#include "audio/audio.hpp"

#include <cstddef>
#include <cstdint>
#include <mpg123.h>

namespace ostrel::audio::detail {

// The most samples per channel that one MPEG audio frame holds.
inline constexpr std::size_t max_frame_samples = 1152;

struct Mp3Stream {
    int fd = -1;
    std::int64_t file_size = 0;
    mpg123_handle* handle = nullptr;
    long rate = 0; // samples per second of the decoded audio
    // Where the next frame would start if the stream had no junk between
    // frames, or -1 before the first frame.
    std::int64_t next_frame_offset = -1;
    // False once a frame was found somewhere other than right after the one
    // before (libmpg123 resynchronised over junk).
    bool contiguous = true;
};

struct DecodedFrame {
    enum class Status { Frame, End, Error };
    Status status;
    float* samples; // interleaved stereo, owned by libmpg123 until the next call
    std::size_t frames;
};

// Opens the file and reads up to its first frame header. On failure nothing stays open.
Result mp3Open(Mp3Stream& stream, const char* path);
void mp3Close(Mp3Stream& stream);

// The next frame's audio (possibly no samples, where the gapless cut takes a
// whole frame), or the stream's end, or an error that ends it.
DecodedFrame mp3Next(Mp3Stream& stream);

// Whether the frames decoded so far run up to the end of the file (leaving
// room for a trailing tag), rather than stopping amid other data.
bool mp3AtFileEnd(const Mp3Stream& stream);

// Back to the first sample; false when the stream cannot seek.
bool mp3Rewind(Mp3Stream& stream);

} // namespace ostrel::audio::detail
