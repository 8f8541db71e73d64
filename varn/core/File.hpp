// Whole-file input and atomic output. Outputs appear whole or not at all: the bytes go to a temporary file
// beside the target, which is then renamed over it.
#pragma once

#include "varn/core/Bytes.hpp"

#include <filesystem>
#include <string_view>

namespace varn {

// The whole content of a file; an Error with the platform's message when it cannot be read.
Bytes readFile(const std::filesystem::path& path);

// Writes data to path atomically (temporary file in the same folder, then rename). The folder must exist.
void writeFileAtomic(const std::filesystem::path& path, std::string_view data);
inline void writeFileAtomic(const std::filesystem::path& path, ByteView data) {
    writeFileAtomic(path, asText(data));
}

}  // namespace varn
