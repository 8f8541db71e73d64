#include "ModelOutput.hpp"

#include "Verb.hpp"

#include <fmt/format.h>

#include <charconv>

namespace varn::tool {

std::optional<std::array<double, 3>> parseScale(std::string_view text) {
    std::array<double, 3> out{};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < 3; ++i) {
        auto [next, ec] = std::from_chars(p, end, out[i]);
        // Only the first two numbers need a comma after them.
        if (ec != std::errc() || (i < 2 && (next == end || *next != ','))) {
            return std::nullopt;
        }
        p = i < 2 ? next + 1 : next;
    }
    // Text left after the third number, as in "1,2,3,", makes the whole value invalid.
    return p == end ? std::optional(out) : std::nullopt;
}

std::optional<axes::Up> upFor(std::string_view text, ModelFormat format) {
    if (text.empty()) {
        return modelFormatUp(format);
    }
    return axes::parseUp(text);
}

bool takeModelTexts(std::string_view formatText, std::string_view upText, std::string_view scaleText,
                    std::optional<ModelFormat>& format, WriterOptions& writer) {
    bool ok = true;
    format = modelFormatNamed(formatText);
    if (!format) {
        ok = false;
        report("", fmt::format("unknown format '{}'", formatText));
    } else if (std::optional<axes::Up> up = upFor(upText, *format)) {
        writer.up = *up;
    } else {
        ok = false;
        report("", fmt::format("--up wants y or z, not '{}'", upText));
    }
    if (!scaleText.empty() && !(writer.scale = parseScale(scaleText))) {
        ok = false;
        report("", fmt::format("--scale wants three numbers X,Y,Z, not '{}'", scaleText));
    }
    return ok;
}

}  // namespace varn::tool
