#include "ModelOutput.hpp"

#include <charconv>

namespace varn::tool {

std::optional<std::array<double, 3>> parseScale(std::string_view text) {
    std::array<double, 3> out{};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < 3; ++i) {
        auto [next, ec] = std::from_chars(p, end, out[i]);
        if (ec != std::errc() || (i < 2 && (next == end || *next != ','))) {
            return std::nullopt;
        }
        p = i < 2 ? next + 1 : next;
    }
    return p == end ? std::optional(out) : std::nullopt;
}

std::optional<axes::Up> upFor(std::string_view text, ModelFormat format) {
    if (text.empty()) {
        return format == ModelFormat::dae ? axes::Up::z : axes::Up::y;
    }
    return axes::parseUp(text);
}

}  // namespace varn::tool
