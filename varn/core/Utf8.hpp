// UTF-8 checks shared by every unit that takes text from a file: well-formed means no overlong forms, no
// surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

namespace varn {

bool isValidUtf8(std::string_view text);

// Length of the well-formed UTF-8 sequence at text[i] (1 for ASCII), or 0 when the bytes there are not one.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

}  // namespace varn
