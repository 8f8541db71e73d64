// Whole-file input and atomic output. Outputs appear whole or not at all: the bytes go to a temporary file
// beside the target, which is then renamed over it. The temporary file is named ".NAME.varn-XXXXXXXXXXXXXXXX"
// (the target's name, cut to fit the file system's name limit, and 16 random hexadecimal digits); it is removed
// when the write fails, when the AtomicFile goes away uncommitted, and on SIGINT or SIGTERM when the program has
// left those signals at their default. Only a SIGKILL (or a crash) can leave one behind.
#pragma once

#include "varn/core/Bytes.hpp"

#include <filesystem>
#include <string_view>

namespace varn {

// The whole content of a file; an Error with the platform's message when it cannot be read.
Bytes readFile(const std::filesystem::path& path);

// Writes data to path atomically (temporary file in the same folder, then rename). The folder must exist. A file
// being replaced keeps its permission bits; a symbolic link at path is replaced by the file, not followed; a
// folder at path, or a path holding a NUL byte, is an Error.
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
    std::string temp_;  // the temporary file's name inside the target's folder
    int fd_ = -1;
    int dir_ = -1;   // the target's folder, so the rename lands in the folder the file was made in
    int slot_ = -1;  // the entry that lets a signal handler remove the temporary file
};

}  // namespace varn
