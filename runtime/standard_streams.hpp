#pragma once

// Descriptors 0, 1 and 2 belong to the standard streams for the whole run.

#include <mutex>

namespace ostrel {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Called at
// process entry, before anything opens a file: a closed descriptor 2 would
// otherwise go to the next file opened (the X connection, say), and every
// diagnostic would be written into it. Descriptors that are open stay as they
// are. When /dev/null cannot be opened the descriptor stays closed.
void reserveStandardStreams();

// Standard error set aside for the lifetime of the object: descriptor 2
// leads to /dev/null, and the console's messages wait (it holds
// stderrMutex), so what others write meanwhile is dropped and nothing of the
// program's own is. For the opening of the sound device: the client library
// of the sound server that ALSA's default device leads to writes on standard
// error what the audio module already answers with a result and the silent
// output (no server, no usable runtime directory). Nothing is set aside when
// /dev/null or a copy of descriptor 2 cannot be had.
class StandardErrorSetAside {
public:
    StandardErrorSetAside();
    ~StandardErrorSetAside();
    StandardErrorSetAside(const StandardErrorSetAside&) = delete;
    StandardErrorSetAside& operator=(const StandardErrorSetAside&) = delete;

private:
    std::unique_lock<std::mutex> console_;
    int saved_ = -1;
};

} // namespace ostrel
