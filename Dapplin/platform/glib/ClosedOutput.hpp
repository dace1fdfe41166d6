#pragma once

#include <functional>

namespace dapplin {

// A program whose standard output is piped into another (`dapplin-demo | head -1`) must
// not be killed by SIGPIPE when that reader goes away: it still has a cache to save. This
// ignores SIGPIPE for the process, so a write to the closed output fails with EPIPE instead,
// and, when standard output is a pipe or a socket, calls `onClosed` once from the thread's
// default GLib main context as soon as its reader is gone (the write end of a pipe without
// a reader polls as an error), whether or not anything was written since. Standard output
// that is a terminal or a file never closes this way. Call once, on the main thread,
// before the main loop runs.
void endWhenOutputCloses(std::function<void()> onClosed);

}  // namespace dapplin
