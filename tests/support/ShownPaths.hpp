// Paths as varn prints them, for expected texts: UTF-8 with the system's separators ("\" on Windows), as they stand
// in a message and as they stand inside a JSON string (where "\" is escaped).
#pragma once

#include "varn/core/JsonWriter.hpp"
#include "varn/core/Platform.hpp"

#include <filesystem>
#include <string>

namespace varn::test {

inline std::string shown(const std::filesystem::path& path) {
    return varn::platform::shownPath(path);
}

inline std::string shownInJson(const std::filesystem::path& path) {
    std::string quoted;
    varn::JsonWriter::appendString(quoted, shown(path));
    return quoted.substr(1, quoted.size() - 2);
}

}  // namespace varn::test
