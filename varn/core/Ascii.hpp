// ASCII letter case, the same in every locale: names from the game (package paths, chunk names, extensions) are
// compared without regard to the case of A-Z only; other bytes, UTF-8 included, pass through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace varn {

constexpr char asciiLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline void asciiLowerInPlace(std::string& text) noexcept {
    for (char& c : text) {
        c = asciiLower(c);
    }
}

inline std::string asciiLower(std::string_view text) {
    std::string out(text);
    asciiLowerInPlace(out);
    return out;
}

constexpr char asciiUpper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = asciiUpper(c);
    }
    return out;
}

}  // namespace varn
