#pragma once
// The signal dispositions the program was started with.

namespace platform {

// Reads them; call first thing in main, before any library installs a handler. Later calls
// (and the first ignored_at_start) give the same answers.
void note_start_signals();
// True when `signal` was ignored when the program started (nohup's SIGHUP, a background
// job's SIGINT): by convention it stays ignored, in the program and in its children.
bool ignored_at_start(int signal);

}  // namespace platform
