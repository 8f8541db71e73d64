// Runs a program as a user would, for end-to-end tests: arguments, standard input from a text (or closed),
// standard output and error captured, exit status returned.
#pragma once

#include "varn/core/Platform.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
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

// The modification time of a file or a folder set to `by` before now (the standard library sets no folder's time
// on Windows).
void age(const std::filesystem::path& path, std::chrono::seconds by);

}  // namespace varn::test
