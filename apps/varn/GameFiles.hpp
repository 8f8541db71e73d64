// The files of a game installation as the export verb sees them: every packaged and loose file below res/ by its
// lower-case path, the time its holder (package or loose file) last changed, and its bytes. Reads may come from
// any number of threads at once. A package that cannot be listed is a problem reported by the caller; the files
// of the other packages stay usable. Loose files win over packaged copies of the same path.
#pragma once

#include "varn/core/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::tool {

// A resource path as a visual may write it ("Maps\\Crate.TGA", "./a/../b.dds") as the lower-case path below res/
// with "/" separators and no empty, "." or ".." components; nothing when it would leave res/, is absolute or holds
// control characters (such a path must never name a place on disk).
std::optional<std::string> safeResourcePath(std::string_view path);

class GameFiles {
public:
    struct Problem {
        std::string file;  // the package
        std::string message;
    };

    // cache: the folder of the package index cache, reused when it holds one and written when it does not.
    // maxEntrySize: the most bytes read of one packaged file (a larger one is an Error when read).
    GameFiles(const std::filesystem::path& game, const std::optional<std::filesystem::path>& cache,
              std::uint64_t maxEntrySize);
    ~GameFiles();
    GameFiles(const GameFiles&) = delete;
    GameFiles& operator=(const GameFiles&) = delete;

    const std::vector<Problem>& problems() const { return problems_; }

    // Every file's lower-case path below res/, sorted.
    std::vector<std::string> paths() const;
    bool contains(std::string_view path) const { return files_.find(path) != files_.end(); }
    // When the package or loose file holding path last changed; nothing for an unknown path.
    std::optional<std::filesystem::file_time_type> modified(std::string_view path) const;
    // The file's bytes; an Error naming it when it is unknown or its package cannot give it.
    Bytes read(std::string_view path) const;
    // Two loose files, as spelt on disk, that differ only in letter case and so are both path to the index:
    // neither can be told apart from the other.
    std::optional<std::pair<std::string, std::string>> twin(std::string_view path) const;

private:
    struct Holder;
    void scanPackages(const std::vector<std::pair<std::string, std::string>>& packages);
    bool loadCachedIndex(const std::filesystem::path& game, const std::filesystem::path& cache);
    void addLooseFiles(const std::filesystem::path& res);
    std::size_t holderFor(const std::string& path, bool loose);

    mutable std::deque<Holder> holders_;
    std::map<std::string, std::size_t> holderNumbers_;
    std::map<std::string, std::size_t, std::less<>> files_;  // path below res/ -> holder number
    std::map<std::string, std::pair<std::string, std::string>, std::less<>> twins_;  // lower-case path -> spellings
    std::vector<Problem> problems_;
    std::uint64_t maxEntrySize_;
};

}  // namespace varn::tool
