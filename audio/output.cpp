#include "audio/output.hpp"

#include "audio/handoff.hpp"
#include "audio/thread_start.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <new>
#include <thread>

namespace ostrel::audio::detail {

namespace {

using namespace std::chrono_literals;

// Frames the device holds ahead of what is heard. Small, because the cursor
// counts frames the device took, and the picture follows the cursor.
constexpr unsigned device_latency_us = 40'000;
// How long start-up waits for the device to open. A sound server answers in
// milliseconds; one that has stopped answering would hold start-up until its
// client library gives up, half a minute later.
constexpr auto open_patience = 1500ms;
// How long a failed start waits for the device it opened to close; as long
// as shut-down waits for the mixing thread to close it.
constexpr auto close_patience = 250ms;
// The longest wait for room on the device between two looks at the engine's
// stop request.
constexpr int device_wait_ms = 20;
// The null output takes 10 ms per period.
constexpr std::uint32_t null_period_frames = output_rate / 100;
// Further behind than this (the process was stopped, say), the null output
// starts counting afresh instead of racing to catch up.
constexpr auto null_max_lag = std::chrono::milliseconds(200);
// Consecutive failed writes after which the device is given up.
constexpr int max_write_retries = 4;

// The program's standard error is its own: ALSA must not print there.
void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

bool configureAlsa(AlsaDevice& device) {
    for (const snd_pcm_format_t format : {SND_PCM_FORMAT_FLOAT, SND_PCM_FORMAT_S16}) {
        // ALSA's plug layer converts rate and format where the device needs it.
        if (snd_pcm_set_params(device.pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, output_channels, output_rate, 1,
                               device_latency_us) == 0) {
            device.takes_float = format == SND_PCM_FORMAT_FLOAT;
            return true;
        }
    }
    return false;
}

bool readAlsaGeometry(AlsaDevice& device) {
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_uframes_t period = 0;
    if (snd_pcm_get_params(device.pcm, &buffer, &period) != 0 || period == 0) return false;
    snd_pcm_hw_params_t* params = nullptr;
    if (snd_pcm_hw_params_malloc(&params) != 0) return false;
    unsigned rate = 0;
    int direction = 0;
    const bool known = snd_pcm_hw_params_current(device.pcm, params) == 0 &&
                       snd_pcm_hw_params_get_rate(params, &rate, &direction) == 0 && rate > 0;
    snd_pcm_hw_params_free(params);
    if (!known) return false;
    device.rate = rate;
    device.period_frames = static_cast<std::uint32_t>(period);
    return true;
}

void closeDevice(snd_pcm_t* pcm) {
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
}

void closeAlsa(Output& output) {
    if (output.pcm == nullptr) return;
    closeDevice(output.pcm);
    output.pcm = nullptr;
    output.on_alsa.store(false, std::memory_order_release);
}

// Non-blocking, so that neither a busy device nor a full buffer can hold the
// caller.
AlsaDevice openAlsa() {
    AlsaDevice device;
    if (snd_pcm_open(&device.pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) != 0) return AlsaDevice{};
    if (!configureAlsa(device) || !readAlsaGeometry(device)) {
        closeDevice(device.pcm);
        return AlsaDevice{};
    }
    return device;
}

// The device as opened on a thread of its own, shared with the starter
// through the handoff.
struct OpenAttempt {
    Handoff handoff;
    AlsaDevice device;
    std::thread opener;
};

void runOpenAttempt(OpenAttempt& attempt) {
    attempt.device = openAlsa();
    if (!handoffFinish(attempt.handoff)) return;
    // Start-up went on without this device: it is no one else's to close.
    if (attempt.device.pcm != nullptr) closeDevice(attempt.device.pcm);
    delete &attempt;
}

// The device, or none when it does not open within the patience.
Result openAlsaBounded(AlsaDevice& device) {
    snd_lib_error_set_handler(ignoreAlsaMessage);
    auto* attempt = new (std::nothrow) OpenAttempt;
    if (attempt == nullptr) return Result::OutOfMemory;
    if (const Result started = startThread(attempt->opener, [attempt] { runOpenAttempt(*attempt); });
        started != Result::Success) {
        delete attempt;
        return started;
    }
    if (handoffAwait(attempt->handoff, attempt->opener, open_patience)) {
        device = attempt->device;
        delete attempt;
    }
    return Result::Success;
}

// The device as closed on a thread of its own, shared with the caller
// through the handoff.
struct CloseAttempt {
    Handoff handoff;
    snd_pcm_t* pcm = nullptr;
    std::thread closer;
};

void runCloseAttempt(CloseAttempt& attempt) {
    closeDevice(attempt.pcm);
    if (handoffFinish(attempt.handoff)) delete &attempt;
}

// Closing can block for as long as a stalled sound server pleases; past the
// patience the close is left to its thread. Without memory or a thread for
// it, the device stays open until the process ends: closing it here could
// hold the caller for ever.
void closeDeviceBounded(snd_pcm_t* pcm) {
    auto* attempt = new (std::nothrow) CloseAttempt;
    if (attempt == nullptr) return;
    attempt->pcm = pcm;
    if (startThread(attempt->closer, [attempt] { runCloseAttempt(*attempt); }) != Result::Success) {
        delete attempt;
        return;
    }
    if (handoffAwait(attempt->handoff, attempt->closer, close_patience)) delete attempt;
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

// The frames the device took; none when it had no room within a bounded
// wait. Sets `lost` when the device has failed for good.
std::uint32_t writeAlsa(Output& output, const float* frames, std::uint32_t count, bool& lost) {
    const void* data = frames;
    if (!output.takes_float) {
        toSigned16(frames, count, output.converted);
        data = output.converted;
    }
    snd_pcm_sframes_t written = snd_pcm_writei(output.pcm, data, count);
    if (written > 0) {
        output.failures = 0;
        return static_cast<std::uint32_t>(written);
    }
    if (written == 0 || written == -EAGAIN) {
        // Ready or not, the caller looks at its stop request before writing again.
        const int ready = snd_pcm_wait(output.pcm, device_wait_ms);
        if (ready >= 0) return 0;
        written = ready;
    }
    // An underrun or a suspend is recovered silently; anything else, or
    // recovery failing again and again, loses the device.
    lost = ++output.failures > max_write_retries || snd_pcm_recover(output.pcm, static_cast<int>(written), 1) < 0;
    return 0;
}

// When the frames that end `frames` after the anchor are due, computed from
// the total so no rounding builds up.
std::chrono::steady_clock::time_point dueTime(const Output& output, std::uint64_t frames) {
    using std::chrono::nanoseconds;
    using std::chrono::seconds;
    const std::uint64_t whole = frames / output.rate;
    const std::uint64_t rest = frames % output.rate;
    return output.anchor + seconds(whole) + nanoseconds(rest * 1'000'000'000ull / output.rate);
}

// Takes the frames once those it took before have played.
std::uint32_t writeNull(Output& output, std::uint32_t count) {
    const auto now = std::chrono::steady_clock::now();
    if (!output.anchored || now > dueTime(output, output.frames_since_anchor) + null_max_lag) {
        output.anchored = true;
        output.anchor = now;
        output.frames_since_anchor = 0;
    }
    std::this_thread::sleep_until(dueTime(output, output.frames_since_anchor));
    output.frames_since_anchor += count;
    return count;
}

} // namespace

Result outputOpen(Output& output) {
    AlsaDevice device;
    if (const Result opened = openAlsaBounded(device); opened != Result::Success) return opened;
    if (device.pcm == nullptr) {
        useNullOutput(output);
        return Result::Success;
    }
    output.pcm = device.pcm;
    output.takes_float = device.takes_float;
    output.rate = device.rate;
    output.period_frames = device.period_frames;
    output.on_alsa.store(true, std::memory_order_release);
    if (!output.takes_float) {
        output.converted = new (std::nothrow) std::int16_t[output.period_frames * output_channels];
        if (output.converted == nullptr) {
            outputCloseBounded(output);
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

void outputCloseBounded(Output& output) {
    if (output.pcm != nullptr) closeDeviceBounded(output.pcm);
    output.pcm = nullptr;
    output.on_alsa.store(false, std::memory_order_release);
    delete[] output.converted;
    output.converted = nullptr;
}

std::uint32_t outputWrite(Output& output, const float* frames, std::uint32_t count) {
    if (output.pcm != nullptr) {
        bool lost = false;
        const std::uint32_t taken = writeAlsa(output, frames, count, lost);
        if (!lost) return taken;
        // Go on at real-time pace, with the device's rate and period (the mix
        // buffer and the sounds are sized for them), so playing sounds still
        // advance and end.
        closeAlsa(output);
        output.anchored = false;
    }
    return writeNull(output, count);
}

const char* outputName(const Output& output) {
    return output.on_alsa.load(std::memory_order_acquire) ? "alsa" : "null";
}

} // namespace ostrel::audio::detail
