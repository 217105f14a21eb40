#pragma once
// SIGINT and SIGTERM (Ctrl+C, `timeout`, the end of a session) close the
// window as its close button does. Our handler takes them rather than SDL's:
// a signal handled on another thread would not wake a main thread asleep in
// its event wait, while an event pushed to SDL's queue does. The handler
// only writes to a pipe; a watcher thread pushes the quit event. A second
// signal a second or more after the first ends the program at once, for a
// close that hangs; one sooner is the first one repeated.
//
// Main thread, once, before the window's event loop starts.

namespace tambrelo {

void route_quit_signals_to_window() noexcept;

}  // namespace tambrelo
