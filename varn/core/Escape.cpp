/*
 * Copies text while turning control bytes into C escapes, either onto the end of an existing
 * string or into a new one.
 */
#include "varn/core/Escape.hpp"

namespace varn {

void appendEscapedControl(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would fail the 0x20 test;
        // unsigned, they pass through unchanged.
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
            continue;
        }
        out += '\\';
        switch (c) {
            case '\a':
                out += 'a';
                break;
            case '\b':
                out += 'b';
                break;
            case '\t':
                out += 't';
                break;
            case '\n':
                out += 'n';
                break;
            case '\v':
                out += 'v';
                break;
            case '\f':
                out += 'f';
                break;
            case '\r':
                out += 'r';
                break;
            default:
                out += 'x';
                // The high half comes first: 0x1B gives '1', then 'B'.
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
        }
    }
}

std::string escapeControl(std::string_view text) {
    std::string out;
    // A lower bound only, since each escape takes two or four characters.
    out.reserve(text.size());
    appendEscapedControl(out, text);
    return out;
}

}  // namespace varn
