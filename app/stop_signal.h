#pragma once
// A live input stopped by a signal (SIGTERM, SIGINT, SIGHUP): the signal
// only sets a flag, which the input loop watches, and ends the loop's
// wait (select and poll return early), so that the program can say what
// it owes before it ends as the signal would have ended it. A signal that
// was ignored when the program started (nohup, a background job's SIGINT)
// stays ignored.

#include <atomic>

// Blocks the stop signals in the calling thread; threads started after it
// inherit the mask, so that a stop signal is taken by the thread that
// catches it (the main thread's wait is the one to end).
void BlockStopSignals();
// Installs the catching handler (without SA_RESTART, so a wait ends) for
// each stop signal not ignored, then unblocks them in the calling thread.
void CatchStopSignals();
// Unblocks them in the calling thread, their actions left as they are.
void UnblockStopSignals();

// Set once a stop signal has been caught.
const std::atomic<bool>& StopRequested();

// Ends the process as the stop signal caught would have: that signal with
// its default action, raised again. Without one caught, exit status 255.
[[noreturn]] void EndAsStopSignalAsks();
