// Whole-file input and atomic output. Outputs appear whole or not at all: the bytes go to a temporary file
// beside the target, which is then renamed over it. The temporary file is named ".NAME.varn-XXXXXXXXXXXXXXXX"
// (the target's name, cut to fit the file system's name limit, and 16 random hexadecimal digits); it is removed
// when the write fails, when the AtomicFile goes away uncommitted, and on SIGINT or SIGTERM when the program has
// left those signals at their default. Only a SIGKILL (or a crash) can leave one behind.
#pragma once

#include "varn/core/Bytes.hpp"
#include "varn/core/Platform.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace varn {

// The whole content of a file; an Error with the platform's message when it cannot be read.
Bytes readFile(const std::filesystem::path& path);

// True when something is at path (following links) and was modified after time (nanoseconds since 1970, as
// the package index keeps a file's time): an output newer than what it was made from.
bool modifiedAfter(const std::filesystem::path& path, std::int64_t time);

// The path that names the process's standard output to AtomicFile and writeFileAtomic (the command-line "-").
inline const std::filesystem::path standardOutput{"/dev/stdout"};

// A command-line file argument as a path: "-" is standardOutput, anything else itself.
std::filesystem::path outputArgument(const std::string& argument);

// Everything on standard input, to its end; an Error when it cannot be read.
Bytes readStandardInput();

// Writes text to standard output after what stdio holds; an Error ("standard output: No space left on device")
// when it cannot be written.
void writeStandardOutput(std::string_view text);

// Pushes out what stdio holds for standard output; an Error as writeStandardOutput when that fails now or failed
// before.
void finishStandardOutput();

// Writes data to path atomically (temporary file in the same folder, then rename). The folder must exist. A file
// being replaced keeps its permission bits; a symbolic link at path is replaced by the file, not followed; a
// folder at path, or a path holding a NUL byte, is an Error. Outputs that are not files are written as streams,
// see AtomicFile.
void writeFileAtomic(const std::filesystem::path& path, std::string_view data);

// The same, unless path is a regular file (not a link) that holds data already: then it is left as it is but for
// its modification time, set to now as a write would set it, since replacing a file waits on the disk. Returns
// true when it wrote.
bool updateFileAtomic(const std::filesystem::path& path, std::string_view data);

// The same for a file that is varn's own (an index cache): whatever stands at path that is no folder, a FIFO or a
// device too, is replaced by the regular file, never written through.
void replaceFileAtomic(const std::filesystem::path& path, std::string_view data);
inline void writeFileAtomic(const std::filesystem::path& path, ByteView data) {
    writeFileAtomic(path, asText(data));
}

// An output file that appears whole or not at all: bytes go to a temporary file beside the target as they come,
// and commit() renames it over the target. Destroyed without commit (an exception on the way), it removes the
// temporary file and leaves the target as it was.
// Targets that are no file are streams and are written in place, never replaced: a character device, a FIFO or a
// socket, also behind a symbolic link (a link is replaced only when it names a regular file or nothing), and
// standardOutput, which is the process's standard output whatever it is connected to. A block device is refused.
// A failed write to standard output is an Error with the file "standard output" and the system's message.
class AtomicFile {
public:
    // own: the target is a file of varn's own, replaced whatever stands there (streams are not written in place).
    explicit AtomicFile(const std::filesystem::path& path, bool own = false);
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
    platform::Handle file_;
    platform::Handle dir_;  // the target's folder, so the rename lands in the folder the file was made in
    int slot_ = -1;  // the entry that lets a signal handler remove the temporary file
    bool stream_ = false;  // written in place: a device, FIFO, socket or standard output
};

}  // namespace varn
