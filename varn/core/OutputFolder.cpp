/*
 * Claims are kept in one map under a mutex, from lower-cased path to first owner, while prepare()
 * walks the file system and reads only the root, so it takes no lock. A run claims its paths
 * first, then prepares the folders of a path before writing there, and may stamp the output
 * afterwards. The stamp functions are static and depend only on the output's own path.
 */
#include "varn/core/OutputFolder.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace varn {

namespace fs = std::filesystem;

std::optional<std::string> OutputFolder::claim(std::string_view path, std::string_view owner) {
    std::lock_guard lock(mutex_);
    // try_emplace leaves an existing entry alone, so the first owner stays. After "a" claims
    // "Tex/X.png", "b" claiming "tex/x.PNG" gets "a" back, while "a" claiming it again gets
    // nothing.
    auto [at, added] = claims_.try_emplace(asciiLower(path), owner);
    if (added || at->second == owner) {
        return std::nullopt;
    }
    return at->second;
}

void OutputFolder::prepare(std::string_view path) const {
    // Each folder is opened from the one before with O_NOFOLLOW: a link planted anywhere on the way is refused
    // rather than followed out of the root.
    int dir = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        throw Error(ErrorKind::io, std::string("cannot open the output folder: ") + std::strerror(errno),
                    root_.string());
    }
    fs::path relative(path);
    fs::path reached = root_;
    auto fail = [&](const std::string& what) {
        ::close(dir);
        throw Error(ErrorKind::io, what, reached.string());
    };
    std::vector<fs::path> parts(relative.begin(), relative.end());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& name = parts[i].native();
        // A ".." would climb back up, and a trailing slash gives an empty last part, which is
        // refused too.
        if (name.empty() || name == "." || name == "..") {
            fail("not a plain path below the output folder: " + std::string(path));
        }
        reached /= parts[i];
        // The last part is the output itself: it is checked for being a link but neither created
        // nor opened.
        bool last = i + 1 == parts.size();
        struct stat status {};
        bool exists = ::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && S_ISLNK(status.st_mode)) {
            fail("a symbolic link in the output folder; nothing is written through it");
        }
        if (last) {
            break;
        }
        // EEXIST counts as success because another thread or process may have made the folder
        // since the fstatat; the openat below still checks what is there.
        if (!exists && ::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
            fail(std::string("cannot create the folder: ") + std::strerror(errno));
        }
        int next = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            fail(errno == ENOTDIR || errno == ELOOP ? "not a folder; nothing is written below it"
                                                    : std::string("cannot open the folder: ") + std::strerror(errno));
        }
        ::close(dir);
        dir = next;
    }
    ::close(dir);
}

fs::path OutputFolder::stampOf(const fs::path& output) {
    std::string name = ".";
    name += output.filename().native();
    name += ".stamp";
    return output.parent_path() / name;
}

// A stamp that is missing or cannot be opened counts as no match.
bool OutputFolder::stamped(const fs::path& output, std::string_view made) {
    std::ifstream in(stampOf(output), std::ios::binary);
    if (!in) {
        return false;
    }
    std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return held == made;
}

void OutputFolder::stamp(const fs::path& output, std::string_view made) {
    writeFileAtomic(stampOf(output), made);
}

}  // namespace varn
