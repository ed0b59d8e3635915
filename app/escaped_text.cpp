/*
 * Copies printable runs whole and writes each other byte as \x and two hex digits: the bytes A,
 * 0x1B, B become A\x1bB.
 */
#include "app/escaped_text.h"

void AppendEscaped(std::string& out, const char* text, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    size_t run = 0;  // start of the printable bytes not yet appended
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b <= 0x7E) continue;
        out.append(text + run, i - run);
        const char escape[4] = {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
        out.append(escape, sizeof escape);
        run = i + 1;
    }
    // Appends the trailing printable run, or the whole text when no byte needed escaping.
    out.append(text + run, n - run);
}
