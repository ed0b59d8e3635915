#pragma once
// Debug lines (-G) on standard error, written so that they never hold
// forwarding: standard error may be a pipe or a journal that falls behind,
// or a reader that never reads. A line that standard error cannot take at
// once is dropped and counted; the next line it takes is preceded by
// "Lost <n> debug lines". The live inputs' loss reports come here too, as
// they must not stop an input either; the sentence dump (-g) and the
// program's other messages do not: they may wait.
//
// How a line is written without waiting, by what standard error is:
//   pipe, FIFO, terminal: through a descriptor of this module's own, opened
//     on /proc/self/fd/2 with O_NONBLOCK. It is a new open file description,
//     so the flag touches nothing the shell or standard output share.
//   socket (a journal's stream): send() with MSG_DONTWAIT, a flag per call.
//   regular file and anything else: plain write(); a file never waits for
//     a reader.
//   pipe or terminal that cannot be reopened (no /proc): write() only when
//     poll() reports room at once, at most PIPE_BUF bytes a time. POLLOUT
//     on a pipe means a free page, which a write of PIPE_BUF bytes or less
//     fits; on a terminal it promises less, so this fallback may still wait
//     when a terminal is nearly full.
// A line that goes out in part (a terminal or a socket took some of it)
// has its rest written first by the next call, and lines meanwhile are
// dropped and counted: lines of this module never interleave. A write error
// other than a full buffer (the reader is gone) drops the line, counted.
// Standard error is looked at again at every line (one fstat), so a
// descriptor 2 replaced meanwhile (dup2) is followed.
// Thread-safe; each call is one line, written whole or dropped whole.

// Formats as printf does; `format` normally ends in "\n". Never waits for
// standard error to take the line.
void DebugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Tries once more, without waiting, to write the rest of a line cut by a
// partial write, or else the count of lines lost: for the end of the input,
// when no further line will bring it.
void FlushDebugLines();
