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

// An output file that appears whole or not at all: bytes go to a temporary file beside the target as they come,
// and commit() renames it over the target. Destroyed without commit (an exception on the way), it removes the
// temporary file and leaves the target as it was.
class AtomicFile {
public:
    explicit AtomicFile(const std::filesystem::path& path);
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    void write(std::string_view data);
    void write(ByteView data) { write(asText(data)); }
    // Closes the temporary file and renames it over the target.
    void commit();

    const std::filesystem::path& path() const { return path_; }

private:
    void discard() noexcept;

    std::filesystem::path path_;
    std::string temp_;
    int fd_ = -1;
};

}  // namespace varn
