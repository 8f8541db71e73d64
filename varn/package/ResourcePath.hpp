// Resource paths name files below the installation's res/ folder. A path that comes from a file (an archive entry,
// a texture name) is data: once normalised it must stay inside res/, or it names no resource at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varn {

// The path with empty and "." steps dropped and each ".." taking back the step before it, its steps joined by
// "/"; absent when a ".." would climb above res/. "/a//b/./c" gives "a/b/c", "a/../b" gives "b", "../x" and
// "a/../../x" give nothing. Letter case is kept.
std::optional<std::string> normaliseResourcePath(std::string_view path);

}  // namespace varn
