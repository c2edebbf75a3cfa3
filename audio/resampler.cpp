#include "audio/resampler.hpp"

#include <algorithm>
#include <mpg123.h>

namespace ostrel::audio::detail {

namespace {

constexpr int channels = 2;

// Equal rates pass through untouched: the filters would only add delay.
bool passesThrough(const Resampler& resampler) { return resampler.in_rate == resampler.out_rate; }

bool setUp(Resampler& resampler) {
    if (passesThrough(resampler)) return true;
    return syn123_setup_resample(resampler.handle, resampler.in_rate, resampler.out_rate, channels, 0, 0) == SYN123_OK;
}

} // namespace

Result resamplerInit(Resampler& resampler, long in_rate, long out_rate) {
    int error = SYN123_OK;
    resampler.handle = syn123_new(out_rate, channels, MPG123_ENC_FLOAT_32, 0, &error);
    if (resampler.handle == nullptr) return error == SYN123_DOOM ? Result::OutOfMemory : Result::GenericError;
    resampler.in_rate = in_rate;
    resampler.out_rate = out_rate;
    if (!setUp(resampler)) {
        resamplerUninit(resampler);
        return Result::InvalidFile;
    }
    return Result::Success;
}

void resamplerUninit(Resampler& resampler) {
    syn123_del(resampler.handle);
    resampler.handle = nullptr;
}

bool resamplerSetInputRate(Resampler& resampler, long in_rate) {
    if (in_rate == resampler.in_rate) return true;
    resampler.in_rate = in_rate;
    return setUp(resampler);
}

bool resamplerRestart(Resampler& resampler) {
    // Rates and channels of zero clear the resampler (it answers "bad format").
    syn123_setup_resample(resampler.handle, 0, 0, 0, 0, 0);
    return setUp(resampler);
}

std::size_t resampleCapacity(long out_rate, std::size_t in_frames) {
    const long* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    std::size_t capacity = in_frames;
    for (std::size_t i = 0; i < count; ++i) {
        capacity = std::max(capacity, syn123_resample_count(rates[i], out_rate, in_frames));
    }
    return capacity;
}

std::size_t resample(Resampler& resampler, float* in, std::size_t frames, float* out) {
    if (passesThrough(resampler)) {
        std::copy_n(in, frames * channels, out);
        return frames;
    }
    return syn123_resample(resampler.handle, out, in, frames);
}

} // namespace ostrel::audio::detail
