#pragma once
// Received bytes as they may be shown to an operator: a terminal or a
// journal must not act on control bytes that a sender slipped into a
// sentence (ESC sequences, BEL), and NMEA text is printable ASCII anyway.

#include <cstddef>
#include <string>

// Appends the n bytes at `text` to `out`, each byte outside printable ASCII
// (below 0x20, 0x7F and above) as "\x" and two lower-case hexadecimal
// digits. Printable text is appended unchanged; a backslash stays a
// backslash. Never fails but for memory (std::bad_alloc, `out` then holds
// a prefix of the result).
void AppendEscaped(std::string& out, const char* text, size_t n);
