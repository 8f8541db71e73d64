// Classic form of the installation reader: PackageReader, its index, package list and cache as fields, over the
// byte path of listPackages, indexPackages and findInIndex (PackageList.hpp) that Packages also takes.
// It finds, opens and extracts resources of a game installation: zip packages named *.pkg in res/packages/ and loose
// files below res/. The index of every package entry is built once (or loaded from the JSON cache index.cache) and
// kept. Paths inside packages are matched without regard to the case of ASCII letters. A package that is not a zip
// archive ends loadIndex with varn::Error; a broken cache is rebuilt; entry names never choose where files go, and
// an entry whose name climbs out of res/ is left out of the index with a warning. No entry yields more than
// maxEntrySize bytes. Warnings go to the Diagnostics sink.
#pragma once

#include "varn/core/ByteStream.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/package/PackageIndex.hpp"
#include "varn/package/PackageList.hpp"
#include "varn/package/ZipArchive.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varn {

class PackageReader {
public:
    class Walk;

    // The path index; null until first built or loaded.
    std::shared_ptr<PackageIndex> index;
    // Package file name and package path, in listing order; absent until first listed.
    std::optional<std::vector<std::pair<std::string, std::string>>> packages;
    // The folder that holds index.cache; absent: no cache.
    std::optional<std::string> cache;
    // The installation's root folder.
    std::optional<std::string> varn;
    // Where warnings go; null: Diagnostics::standard().
    Diagnostics* diagnostics = nullptr;
    // The most bytes an entry may hold, claimed or inflated, whatever its compression method.
    std::uint64_t maxEntrySize = defaultMaxEntrySize;

    explicit PackageReader(std::optional<std::string> varnPath = std::nullopt,
                           std::optional<std::string> cachePath = std::nullopt);

    void setCachePath(std::optional<std::string> dir) { cache = std::move(dir); }
    void setVarnPath(std::optional<std::string> dir) { varn = std::move(dir); }

    // True when a cache folder is set and something exists at indexCachePath().
    bool isIndexCache() const;
    // cache + "/index.cache"; an Error when no cache folder is set.
    std::string indexCachePath() const;
    // The index the cache file holds; null on any failure to read or parse it, and for JSON null.
    std::shared_ptr<PackageIndex> loadIndexCache() const;
    // Writes the index to the cache file atomically.
    void saveIndexCache() const;
    // Starts the index afresh: from the cache when there is a usable one, else from every package (then saved
    // to the cache when a cache folder is set). A cache is trusted as it is, whatever the packages hold now.
    void loadIndex();
    // Builds the index from every package whatever the cache holds, and saves it when a cache folder is set.
    void rebuildIndex();
    // The same, but a package that cannot be read is handed to broken (its path and the error) and left out,
    // rather than ending the build.
    void rebuildIndex(const std::function<void(const std::string& package, const std::exception& error)>& broken);
    // Hands "<text>" to the sink as a warning; the standard sink prints "Warning: <text>" on standard output.
    void warn(std::string_view text) const;
    // Lists res/packages/: the regular files whose name holds ".pkg" (case-sensitive), sorted by name.
    void loadPackageList();

    // The package path of a file or the map of a folder; absent when any step of the path is missing.
    std::optional<IndexNode> findFile(std::string_view path);
    // The number of the first entry whose name equals packageFile when both are lower-cased.
    static std::optional<std::size_t> findFileHandle(const ZipArchive& zfile, std::string_view packageFile);

    // Writes the resource to resultFile (creating its folders for a packaged one), piece by piece and atomically;
    // true on success.
    bool extract(std::string_view packageFile, const std::string& resultFile);
    bool extractFile(std::string_view packageFile, const std::string& resultFile) {
        return extract(packageFile, resultFile);
    }
    // The resource's content as a stream named packageFile. Only reading modes ("r", "rb") are accepted.
    std::unique_ptr<ByteStream> open(std::string_view packageFile, std::string_view mode = "rb");
    // Hands the resource's content to sink piece by piece, never holding all of it.
    void copy(std::string_view packageFile, const std::function<void(ByteView)>& sink);

    // The files below the folder at path, as paths below res/ joined with "/" from the index's keys; recursive
    // also visits sub-folders. A path naming a file yields that path. Lazy: the lookup happens on begin().
    Walk walk(std::string path, bool recursive = true);

private:
    std::string loosePath(std::string_view packageFile) const;
    void buildIndex(const std::function<void(const std::string&, const std::exception&)>* broken = nullptr);
    Diagnostics& sink() const { return diagnostics != nullptr ? *diagnostics : Diagnostics::standard(); }
    // The package and entry number that hold packageFile, or the loose file's path.
    struct Located;
    Located locate(std::string_view packageFile, const char* missingEntryMessage);
};

class PackageReader::Walk {
public:
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = const std::string&;

        Iterator() = default;
        const std::string& operator*() const { return path_; }
        Iterator& operator++();
        void operator++(int) { ++*this; }
        bool operator==(const Iterator& other) const { return done_ == other.done_; }

    private:
        friend class Walk;
        // One path buffer for the whole walk: each level keeps only where its prefix ends, so a deep index costs
        // memory in proportion to its depth, not to the square of it.
        struct Level {
            IndexIterator at;
            std::size_t prefixEnd;
        };
        std::vector<Level> stack_;
        std::string path_;  // the prefix of the folder being walked, or the path handed out
        bool recursive_ = true;
        bool done_ = true;
    };

    // Looks the path up; fails with "Failed to find path '<path>'" when it is not in the index.
    Iterator begin();
    Iterator end() { return {}; }

private:
    friend class PackageReader;
    Walk(PackageReader& reader, std::string path, bool recursive)
        : reader_(&reader), path_(std::move(path)), recursive_(recursive) {}
    PackageReader* reader_;
    std::string path_;
    bool recursive_;
};

}  // namespace varn
