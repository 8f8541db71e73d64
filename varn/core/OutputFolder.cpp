#include "varn/core/OutputFolder.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"

#include "varn/core/Platform.hpp"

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
    // Each folder is opened from the one before without following a link: a link planted anywhere on the way is
    // refused rather than followed out of the root. The root is opened once, on the first call, and held: every
    // path is then walked from the same folder.
    std::call_once(opened_, [this] {
        rootFolder_ = platform::openFolder(root_);
        if (!rootFolder_) {
            throw Error(ErrorKind::io, std::string("cannot open the output folder: ") + std::strerror(errno),
                        platform::shownPath(root_));
        }
    });
    const platform::Handle* dir = &rootFolder_;
    platform::Handle held;
    fs::path relative = platform::pathFromUtf8(path);
    fs::path reached = root_;
    auto fail = [&](const std::string& what) { throw Error(ErrorKind::io, what, platform::shownPath(reached)); };
    std::vector<fs::path> parts(relative.begin(), relative.end());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string name = platform::utf8(parts[i]);
        if (name.empty() || name == "." || name == "..") {
            fail("not a plain path below the output folder: " + std::string(path));
        }
        reached /= parts[i];
        bool last = i + 1 == parts.size();
        platform::Status status = platform::statusAt(*dir, name);
        bool exists = status.kind != platform::Kind::missing;
        if (status.kind == platform::Kind::link) {
            fail("a symbolic link in the output folder; nothing is written through it");
        }
        if (last) {
            break;
        }
        if (!exists && !platform::makeFolderAt(*dir, name) && errno != EEXIST) {
            fail(std::string("cannot create the folder: ") + std::strerror(errno));
        }
        platform::Handle next = platform::openFolderAt(*dir, name);
        if (!next) {
            fail(errno == ENOTDIR || errno == ELOOP ? "not a folder; nothing is written below it"
                                                    : std::string("cannot open the folder: ") + std::strerror(errno));
        }
        held = std::move(next);
        dir = &held;
    }
}

fs::path OutputFolder::stampOf(const fs::path& output) {
    std::string name = ".";
    name += platform::utf8(output.filename());
    name += ".stamp";
    return output.parent_path() / platform::pathFromUtf8(name);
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
    updateFileAtomic(stampOf(output), made);
}

}  // namespace varn
