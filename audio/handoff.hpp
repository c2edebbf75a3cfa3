#pragma once

// A thread that the one who started it waits for only so long. The device
// calls such a thread makes can block for as long as an outside party (a
// sound server that stopped answering) pleases; past the wait the thread is
// left to finish on its own. Whichever of the two lets go last releases the
// state they share, so nothing is freed under a thread that still runs, and
// nothing is left behind by one that returns later.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ostrel::audio::detail {

struct Handoff {
    std::mutex mutex;
    std::condition_variable finished_signal;
    bool finished = false;
    std::atomic<int> holders{2};
};

// The thread's last use of the shared state: true when the starter has
// already let go, so the thread must release the state itself.
inline bool handoffFinish(Handoff& handoff) {
    {
        const std::lock_guard lock(handoff.mutex);
        handoff.finished = true;
        handoff.finished_signal.notify_all();
    }
    return handoff.holders.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// The starter's side: waits up to `patience` for the thread to finish. True
// when it did (the thread is joined, or has let go): the caller now owns the
// shared state and whatever the thread left in it. False when the thread was
// left running: the state is the thread's to release.
inline bool handoffAwait(Handoff& handoff, std::thread& thread, std::chrono::steady_clock::duration patience) {
    bool finished = false;
    {
        std::unique_lock lock(handoff.mutex);
        finished = handoff.finished_signal.wait_for(lock, patience, [&handoff] { return handoff.finished; });
    }
    if (finished) {
        thread.join();
        return true;
    }
    thread.detach();
    return handoff.holders.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

} // namespace ostrel::audio::detail
