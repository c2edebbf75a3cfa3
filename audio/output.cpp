#include "audio/output.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <thread>

namespace ostrel::audio::detail {

namespace {

// Frames the device holds ahead of what is heard. Small, because the cursor
// counts frames handed over, and the picture follows the cursor.
constexpr unsigned device_latency_us = 40'000;
// The null output takes 10 ms per period.
constexpr std::uint32_t null_period_frames = output_rate / 100;
// Further behind than this (the process was stopped, say), the null output
// starts counting afresh instead of racing to catch up.
constexpr auto null_max_lag = std::chrono::milliseconds(200);
// Consecutive failed writes after which the device is given up.
constexpr int max_write_retries = 4;

// The program's standard error is its own: ALSA must not print there.
void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

bool configureAlsa(Output& output) {
    for (const snd_pcm_format_t format : {SND_PCM_FORMAT_FLOAT, SND_PCM_FORMAT_S16}) {
        // ALSA's plug layer converts rate and format where the device needs it.
        if (snd_pcm_set_params(output.pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, output_channels, output_rate, 1,
                               device_latency_us) == 0) {
            output.takes_float = format == SND_PCM_FORMAT_FLOAT;
            return true;
        }
    }
    return false;
}

bool readAlsaGeometry(Output& output) {
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_uframes_t period = 0;
    if (snd_pcm_get_params(output.pcm, &buffer, &period) != 0 || period == 0) return false;
    snd_pcm_hw_params_t* params = nullptr;
    if (snd_pcm_hw_params_malloc(&params) != 0) return false;
    unsigned rate = 0;
    int direction = 0;
    const bool known = snd_pcm_hw_params_current(output.pcm, params) == 0 &&
                       snd_pcm_hw_params_get_rate(params, &rate, &direction) == 0 && rate > 0;
    snd_pcm_hw_params_free(params);
    if (!known) return false;
    output.rate = rate;
    output.period_frames = static_cast<std::uint32_t>(period);
    return true;
}

void closeAlsa(Output& output) {
    if (output.pcm == nullptr) return;
    snd_pcm_drop(output.pcm);
    snd_pcm_close(output.pcm);
    output.pcm = nullptr;
    output.on_alsa.store(false, std::memory_order_release);
}

bool openAlsa(Output& output) {
    snd_lib_error_set_handler(ignoreAlsaMessage);
    if (snd_pcm_open(&output.pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) != 0) {
        output.pcm = nullptr;
        return false;
    }
    if (!configureAlsa(output) || !readAlsaGeometry(output)) {
        closeAlsa(output);
        return false;
    }
    output.on_alsa.store(true, std::memory_order_release);
    return true;
}

void useNullOutput(Output& output) {
    output.rate = output_rate;
    output.period_frames = null_period_frames;
    output.anchored = false;
}

void toSigned16(const float* frames, std::uint32_t count, std::int16_t* out) {
    for (std::uint32_t i = 0; i < count * output_channels; ++i) {
        const float clamped = std::clamp(frames[i], -1.0f, 1.0f);
        out[i] = static_cast<std::int16_t>(std::lrint(clamped * 32767.0f));
    }
}

// False when the device is lost for good.
bool writeAlsa(Output& output, const float* frames) {
    const void* data = frames;
    std::size_t frame_bytes = output_channels * sizeof(float);
    if (!output.takes_float) {
        toSigned16(frames, output.period_frames, output.converted);
        data = output.converted;
        frame_bytes = output_channels * sizeof(std::int16_t);
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    snd_pcm_uframes_t left = output.period_frames;
    int failures = 0;
    while (left > 0) {
        const snd_pcm_sframes_t written = snd_pcm_writei(output.pcm, bytes, left);
        if (written > 0) {
            bytes += static_cast<std::size_t>(written) * frame_bytes;
            left -= static_cast<snd_pcm_uframes_t>(written);
            failures = 0;
            continue;
        }
        // An underrun or a suspend is recovered silently; anything else, or
        // recovery failing again and again, loses the device.
        if (++failures > max_write_retries) return false;
        if (written < 0 && snd_pcm_recover(output.pcm, static_cast<int>(written), 1) < 0) return false;
    }
    return true;
}

// When the period that ends `frames` after the anchor is due, computed from the
// total so no rounding builds up.
std::chrono::steady_clock::time_point dueTime(const Output& output, std::uint64_t frames) {
    using std::chrono::nanoseconds;
    using std::chrono::seconds;
    const std::uint64_t whole = frames / output.rate;
    const std::uint64_t rest = frames % output.rate;
    return output.anchor + seconds(whole) + nanoseconds(rest * 1'000'000'000ull / output.rate);
}

void paceNull(Output& output) {
    const auto now = std::chrono::steady_clock::now();
    if (!output.anchored || now > dueTime(output, output.frames_since_anchor) + null_max_lag) {
        output.anchored = true;
        output.anchor = now;
        output.frames_since_anchor = 0;
    }
    output.frames_since_anchor += output.period_frames;
    std::this_thread::sleep_until(dueTime(output, output.frames_since_anchor));
}

} // namespace

Result outputOpen(Output& output) {
    if (!openAlsa(output)) {
        useNullOutput(output);
        return Result::Success;
    }
    if (!output.takes_float) {
        output.converted = new (std::nothrow) std::int16_t[output.period_frames * output_channels];
        if (output.converted == nullptr) {
            closeAlsa(output);
            return Result::OutOfMemory;
        }
    }
    return Result::Success;
}

void outputClose(Output& output) {
    closeAlsa(output);
    delete[] output.converted;
    output.converted = nullptr;
}

void outputWrite(Output& output, const float* frames) {
    if (output.pcm != nullptr && !writeAlsa(output, frames)) {
        // Go on at real-time pace, with the device's rate and period (the mix
        // buffer and the sounds are sized for them), so playing sounds still
        // advance and end.
        closeAlsa(output);
        output.anchored = false;
    }
    if (output.pcm == nullptr) paceNull(output);
}

const char* outputName(const Output& output) {
    return output.on_alsa.load(std::memory_order_acquire) ? "alsa" : "null";
}

} // namespace ostrel::audio::detail
