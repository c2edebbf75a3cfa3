#pragma once

// Descriptors 0, 1 and 2 belong to the standard streams for the whole run.

namespace ostrel {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Called at
// process entry, before anything opens a file: a closed descriptor 2 would
// otherwise go to the next file opened (the X connection, say), and every
// diagnostic would be written into it. Descriptors that are open stay as they
// are. When /dev/null cannot be opened the descriptor stays closed.
void reserveStandardStreams();

} // namespace ostrel
