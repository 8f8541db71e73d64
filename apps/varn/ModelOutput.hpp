// What the model verbs (convert, export) share on their command lines: the --scale option's text.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace varn::tool {

// "X,Y,Z" as three reals (the --scale option), or nothing when the text is not that.
std::optional<std::array<double, 3>> parseScale(std::string_view text);

}  // namespace varn::tool
