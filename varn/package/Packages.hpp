// A game installation opened for reading: its packaged and loose resources by path below res/, letter case
// ignored in packages. The handle is made once and then shared: every const operation may run on several threads
// at once (a parallel exporter reads from a pool). It reads no more than maxEntrySize bytes of any entry, never
// opens a loose file outside res/, and prints nothing outside its Diagnostics sink.
#pragma once

#include "varn/core/Bytes.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/package/PackageReader.hpp"
#include "varn/package/ZipArchive.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace varn {

struct PackageOptions {
    // Folder of the index cache (index.cache); empty: no cache.
    std::filesystem::path cacheFolder;
    // The most bytes one entry may hold; a larger entry is an Error before anything is allocated for it.
    std::uint64_t maxEntrySize = defaultMaxEntrySize;
    // Builds the index from the packages and rewrites the cache, whatever the cache holds.
    bool rebuildCache = false;
    // Rebuilds the cache too when a package in res/packages/, or that folder itself, was modified after it.
    // Off, a cache is trusted as it is.
    bool rebuildStaleCache = false;
    // Where warnings go; null: Diagnostics::standard().
    Diagnostics* diagnostics = nullptr;
};

// One resource: where it lives and what it weighs.
struct PackageFile {
    // The path below res/: as asked for (find) or as the index spells it, lower-cased (list).
    std::string path;
    // The uncompressed size (the size the archive claims for a packaged file).
    std::uint64_t size = 0;
    // The package that holds it; empty for a loose file.
    std::string package;
    // The loose file's path; empty for a packaged file.
    std::string loose;
    // Modification time of the package or the loose file, in nanoseconds since 1970-01-01 UTC.
    std::int64_t mtime = 0;

    bool isLoose() const { return !loose.empty(); }
};

class Packages {
public:
    // Opens the installation at game (made absolute and canonical, so a cache stays right from any working
    // folder) and loads or builds its index: a package that is not a zip archive, or a missing res/packages/,
    // is an Error here.
    explicit Packages(const std::filesystem::path& game, PackageOptions options = {});
    ~Packages();
    Packages(const Packages&) = delete;
    Packages& operator=(const Packages&) = delete;

    const std::filesystem::path& game() const { return game_; }
    const PackageOptions& options() const { return options_; }

    // The loose file (first) or packaged entry at path; absent when there is none or path names a folder. A path
    // that leaves res/ is an Error.
    std::optional<PackageFile> find(std::string_view path) const;
    // The whole content; "Failed to find file '<path>'" when there is no such resource.
    Bytes read(std::string_view path) const;
    // Hands the content to sink piece by piece (64 KiB at most), never holding all of it.
    void copy(std::string_view path, const std::function<void(ByteView)>& sink) const;
    // Writes the content to target atomically, piece by piece, creating target's folders.
    void extract(std::string_view path, const std::filesystem::path& target) const;
    // The modification time of the package or loose file holding path (as PackageFile::mtime).
    std::int64_t mtime(std::string_view path) const;

    // The packaged files below folder ("" for all), depth first in the index's order, without directory
    // entries; recursive off: only the folder's own files. "Failed to find path '<folder>'" when the index has
    // no such folder.
    std::vector<PackageFile> list(std::string_view folder, bool recursive = true) const;
    // The same, one file at a time.
    void walk(std::string_view folder, const std::function<void(const PackageFile&)>& visit,
              bool recursive = true) const;

    // The reader underneath, for what only the reader offers (its index, findFile). Not for use while other
    // threads call this handle.
    PackageReader& reader() { return reader_; }

private:
    struct Archive;
    // The archive at a package path, opened once and shared; its entry list is read on first use.
    std::shared_ptr<const Archive> archive(const std::string& package) const;
    // The archive and entry number of a packaged path; an Error when the index and the archive disagree.
    std::pair<std::shared_ptr<const Archive>, std::size_t> entry(std::string_view path, const IndexNode& node,
                                                                 const char* missing) const;
    std::string loosePath(std::string_view path) const;
    std::optional<IndexNode> lookup(std::string_view path) const;

    std::filesystem::path game_;
    PackageOptions options_;
    // Only read once the index is built in the constructor: findFile changes nothing then.
    mutable PackageReader reader_;
    mutable std::mutex mutex_;  // guards archives_
    mutable std::unordered_map<std::string, std::shared_ptr<const Archive>> archives_;
};

}  // namespace varn
