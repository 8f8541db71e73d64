// A game installation opened for reading: its packaged and loose resources by path below res/ (written with or
// without a leading "res/"), letter case ignored in packages. The one handle on an installation for the tool, the
// exporter and Python. The handle is made once and then shared: every const operation may run on several threads
// at once (a parallel exporter reads from a pool). It keeps going past a package it cannot read and lists it in
// problems(); reads no more than maxEntrySize bytes of any resource, packaged or loose, refusing a larger one
// before reading it; opens every loose file beneath res/, refusing a symbolic link whose target leaves res/
// ("'<link>' is a link that leaves the installation's res/ folder"); and prints nothing outside its Diagnostics
// sink. It decides when the index cache may be used: only a cache built for this installation's folder, with the
// same packages, and newer than each of them and than res/packages/; any other is rebuilt.
#pragma once

#include "varn/core/Bytes.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/package/PackageIndex.hpp"
#include "varn/package/PackageList.hpp"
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

class PackageReader;

namespace detail {
class Beneath;
struct Opened;
}  // namespace detail

struct PackageOptions {
    // Folder of the index cache (index.cache); empty: no cache.
    std::filesystem::path cacheFolder;
    // The most bytes one entry may hold; a larger entry is an Error before anything is allocated for it.
    std::uint64_t maxEntrySize = defaultMaxEntrySize;
    // Builds the index from the packages and rewrites the cache, whatever the cache holds.
    bool rebuildCache = false;
    // Kept for callers that set it: a stale or foreign cache is always rebuilt now.
    bool rebuildStaleCache = true;
    // One trace line when a cache is not used, saying why.
    bool trace = false;
    // Where warnings and traces go; null: Diagnostics::standard().
    Diagnostics* diagnostics = nullptr;
};

// A package that could not be read (its files are missing from the index; the others work).
struct PackageProblem {
    std::string file;  // the package's path
    std::string message;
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
    // folder) and loads or builds its index. A missing folder, or one without res/, is an Error of kind io; a
    // package that is not a zip archive is listed in problems(); no res/packages/ is an installation of loose
    // files only.
    explicit Packages(const std::filesystem::path& game, PackageOptions options = {});
    ~Packages();
    Packages(const Packages&) = delete;
    Packages& operator=(const Packages&) = delete;

    const std::filesystem::path& game() const { return game_; }
    const PackageOptions& options() const { return options_; }
    // The packages left out of the index, in the order they were listed.
    const std::vector<PackageProblem>& problems() const { return problems_; }

    // The loose file (first) or packaged entry at path, or else a loose file whose path differs only in letter
    // case; absent when there is none or path names a folder. A path that leaves res/ is an Error.
    // Every operation below fails with an Error of kind notFound when the path names no file (or folder) here.
    std::optional<PackageFile> find(std::string_view path) const;
    // The whole content; "Failed to find file '<path>'" when there is no such resource, an Error of kind limit
    // when it holds more than maxEntrySize bytes.
    Bytes read(std::string_view path) const;
    // Hands the content to sink piece by piece (64 KiB at most), never holding all of it.
    void copy(std::string_view path, const std::function<void(ByteView)>& sink) const;
    // Writes the content to target atomically, piece by piece, creating target's folders.
    void extract(std::string_view path, const std::filesystem::path& target) const;
    // The modification time of the package or loose file holding path (as PackageFile::mtime).
    std::int64_t mtime(std::string_view path) const;

    // The files below folder ("" for all): the packaged ones depth first in the index's order, without directory
    // entries, then the loose ones (but those in res/packages/) sorted by path; a loose file named exactly like a
    // packaged one stands in its place. recursive off: only the folder's own files. "Failed to find path
    // '<folder>'" when neither the index nor res/ has such a folder. A loose link to a file is listed where it stays
    // beneath res/ (one that leaves is left out with a warning); a link to a folder is not entered.
    std::vector<PackageFile> list(std::string_view folder, bool recursive = true) const;
    // The same, one file at a time.
    void walk(std::string_view folder, const std::function<void(const PackageFile&)>& visit,
              bool recursive = true) const;

    // The names of the sub-folders of folder, packaged or loose, sorted; "Failed to find path '<folder>'" as list.
    std::vector<std::string> folders(std::string_view folder) const;

    // A PackageReader (varn/package/PackageForms.hpp) on this installation that shares the handle's index, made on
    // first use, for what only the reader offers. Not for use while other threads call this handle.
    PackageReader& reader();

private:
    struct Archive;
    struct Loose;
    struct Found;
    // The archive at a package path, opened once and shared; its entry list is read on first use.
    std::shared_ptr<const Archive> archive(const std::string& package) const;
    // The archive and entry number of a packaged path; an Error when the index and the archive disagree.
    std::pair<std::shared_ptr<const Archive>, std::size_t> entry(std::string_view path, const IndexNode& node,
                                                                 const char* missing) const;
    // The path below res/ that path names; an Error when it climbs out.
    static std::string inside(std::string_view path);
    // Where the resource at path (below res/) is: a loose file first, then a package, then a loose file spelt
    // otherwise; absent when nowhere.
    std::optional<Found> locate(const std::string& path, const char* missing) const;
    // The same for a path as asked, failing when it is nowhere or a loose file is too large.
    Found locateOrFail(std::string_view asked, const char* missing) const;
    std::string cacheProblem(std::shared_ptr<PackageIndex>& cached) const;
    Diagnostics& sink() const;
    std::optional<IndexNode> lookup(std::string_view path) const;
    // The folder of the index at path, from the top map (a top-level file sits under the key "").
    std::optional<IndexNode> indexFolder(const std::string& lowered) const;
    void loadIndex();
    const Loose& loose() const;

    std::filesystem::path game_;
    PackageOptions options_;
    PackageList packages_;
    // Only read once built in the constructor.
    std::shared_ptr<PackageIndex> index_;
    std::unique_ptr<PackageReader> reader_;
    std::unique_ptr<detail::Beneath> res_;
    std::vector<PackageProblem> problems_;
    mutable std::once_flag looseListed_;
    mutable std::unique_ptr<Loose> loose_;
    mutable std::mutex mutex_;  // guards archives_
    mutable std::unordered_map<std::string, std::shared_ptr<const Archive>> archives_;
};

}  // namespace varn
