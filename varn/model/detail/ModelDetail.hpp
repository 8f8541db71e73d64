// Helpers the model reader's units share; not part of the public interface.
#pragma once

#include "varn/core/Cursor.hpp"
#include "varn/core/detail/HugePages.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace varn::detail {

// A 64-byte name field: the text up to its first NUL byte (all 64 bytes when there is none). strict: bytes that
// are not valid UTF-8 are an Error; otherwise they are dropped.
std::string readNameField(Cursor& cursor, bool strict, std::string_view what);

}  // namespace varn::detail
