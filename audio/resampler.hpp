#pragma once

// Stereo float from a file's own rate to the output rate with libsyn123
// (libmpg123's built-in rate forcing drops and repeats samples).

#include "audio/audio.hpp"

#include <cstddef>
#include <syn123.h>

namespace ostrel::audio::detail {

struct Resampler {
    syn123_handle* handle = nullptr;
    long in_rate = 0;
    long out_rate = 0;
};

Result resamplerInit(Resampler& resampler, long in_rate, long out_rate);
void resamplerUninit(Resampler& resampler);

// A new input rate, keeping the filter history (the stream goes on).
bool resamplerSetInputRate(Resampler& resampler, long in_rate);
// Forgets the filter history, so a new pass over the same input gives the same output.
bool resamplerRestart(Resampler& resampler);

// Output frames `in_frames` input frames can give at most, for any input rate
// an MPEG stream can have.
std::size_t resampleCapacity(long out_rate, std::size_t in_frames);

// Converts `frames` interleaved stereo frames into `out`, which holds
// resampleCapacity() frames; returns the frames written.
std::size_t resample(Resampler& resampler, float* in, std::size_t frames, float* out);

} // namespace ostrel::audio::detail
