// Text from files shown on a terminal or in a line-based listing: control characters become C escapes so that a
// name cannot add lines or drive the terminal.
#pragma once

#include <string>
#include <string_view>

namespace varn {

// The text with each control byte (below 0x20, and 0x7F) written as a C escape: \n, \t, \r and the like by
// name, others as \xHH (upper-case digits, "\x1B"). Every other byte, a backslash too, stays as it is, so text
// without control bytes comes out unchanged.
std::string escapeControl(std::string_view text);
void appendEscapedControl(std::string& out, std::string_view text);

}  // namespace varn
