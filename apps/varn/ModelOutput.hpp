// What the model verbs (convert, export) share on their command lines: the --scale and --up options' texts.
#pragma once

#include "varn/core/Axes.hpp"
#include "varn/varn.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace varn::tool {

// "X,Y,Z" as three reals (the --scale option), or nothing when the text is not that.
std::optional<std::array<double, 3>> parseScale(std::string_view text);

// The up axis an --up text asks of a format: "y" or "z"; empty, the format's own (modelFormatUp; glTF is y whatever
// the text). Nothing for another text.
std::optional<axes::Up> upFor(std::string_view text, ModelFormat format);

// The --format, --up and --scale texts into `format` and the writer's up axis and scale. Each text that is wrong is
// reported (as the verbs report a bad argument) and makes the result false; the others still take effect.
bool takeModelTexts(std::string_view formatText, std::string_view upText, std::string_view scaleText,
                    std::optional<ModelFormat>& format, WriterOptions& writer);

inline constexpr const char* UP_HELP =
    "OBJ and COLLADA: the up axis, y (the glTF mapping) or z (the records as they are); default: y for OBJ, z for "
    "COLLADA";

}  // namespace varn::tool
