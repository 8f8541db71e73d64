#include "varn/core/Number.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace varn {

void appendFixed6(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    char buffer[400];  // the largest double has 309 integer digits
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    out.append(buffer, result.ptr);
}

std::string fixed6(double value) {
    std::string out;
    appendFixed6(out, value);
    return out;
}

void appendShortest(std::string& out, double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::size_t n = static_cast<std::size_t>(result.ptr - buffer);
    out.append(buffer, n);
    if (std::isfinite(value) && std::memchr(buffer, '.', n) == nullptr && std::memchr(buffer, 'e', n) == nullptr) {
        out += ".0";
    }
}

}  // namespace varn
