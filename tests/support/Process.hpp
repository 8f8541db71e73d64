// Runs a program as a user would, for end-to-end tests: arguments, standard input from a text (or closed),
// standard output and error captured, exit status returned.
#pragma once

#include "varn/core/Platform.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varn::test {

struct ProcessResult {
    int status = -1;  // exit status; 128 + signal when killed by a signal
    std::string out;
    std::string err;
};

// stdinText absent: standard input is /dev/null.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::optional<std::string>& stdinText = {},
                         const std::filesystem::path& workingDir = {});

// A program left running, for tests that talk to it or interrupt it: standard input empty, standard output read by
// the test, standard error the test's own. Ended and waited for when the object goes.
class RunningProcess {
public:
    explicit RunningProcess(const std::vector<std::string>& argv);
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    // Reads what standard output has, waiting for something until the time given: false when the output has
    // ended or the time has passed. What was read so far.
    bool readMore(std::chrono::steady_clock::time_point until);
    const std::string& printed() const { return printed_; }
    // Interrupts it as the keyboard would (SIGINT; on Windows Ctrl+Break to its process group, its own); false when
    // nothing could be sent.
    bool interrupt();
    // Waits at most timeout for it to end: its exit status (128 + signal), or absent when it still runs.
    std::optional<int> wait(std::chrono::milliseconds timeout);

private:
    struct Native;
    Native* native_;
    std::string printed_;
};

// Whether the tests run under wine rather than on Windows itself.
bool underWine();

// A fresh empty folder under the system's temporary folder, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const {
        return path_ / varn::platform::pathFromUtf8(name);
    }

private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const std::string& bytes);

// Whether a checking tool of the Linux host (node and its validator, assimp, xmllint, ImageMagick, chromium) is at
// path: never for the Windows build, whose tests run under wine and cannot hand such a tool their paths.
bool linuxTool(const std::filesystem::path& path);

// Whether two names that differ only in letter case name two files (not on Windows).
constexpr bool caseSensitiveNames() {
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

// A symbolic link at link to target; false where the system makes none for this user (Windows without the right).
bool makeLink(const std::filesystem::path& target, const std::filesystem::path& link, bool folder = false);
std::string readFileText(const std::filesystem::path& path);
#ifdef _WIN32
// A junction (a folder's reparse point that the system follows as a link) at link to the folder target; false when
// the file system makes none.
bool makeJunction(const std::filesystem::path& target, const std::filesystem::path& link);
#endif

// A file of `size` bytes that takes no room where nothing is written (a sparse file), with each piece written at
// its offset; false (and no file) where the file system makes no sparse files.
bool writeSparseFile(const std::filesystem::path& path, std::uint64_t size,
                     const std::vector<std::pair<std::uint64_t, std::string>>& pieces);

// The modification time of a file or a folder set to `by` before now (the standard library sets no folder's time
// on Windows).
void age(const std::filesystem::path& path, std::chrono::seconds by);

}  // namespace varn::test
