#include "varn/package/Packages.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/ByteStream.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/package/ResourcePath.hpp"
#include "varn/package/detail/IndexStorage.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

namespace varn {

namespace fs = std::filesystem;

namespace {

std::optional<struct stat> statOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return status;
}

std::int64_t nanoseconds(const struct stat& status) {
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

fs::path canonicalFolder(const fs::path& game) {
    std::error_code error;
    fs::path absolute = fs::absolute(game, error);
    if (error) {
        throw Error("cannot resolve the installation folder: " + error.message(), game.string());
    }
    fs::path canonical = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : canonical;
}

// True when res/packages/ or a package in it was modified after the cache file.
bool cacheIsStale(const PackageReader& reader) {
    std::optional<struct stat> cache = statOf(reader.indexCachePath());
    if (!cache || !S_ISREG(cache->st_mode) || !reader.packages) {
        return false;  // no usable cache: the index is built anyway
    }
    std::int64_t built = nanoseconds(*cache);
    std::optional<struct stat> folder = statOf(*reader.varn + "/res/packages/");
    if (folder && nanoseconds(*folder) > built) {
        return true;
    }
    for (const auto& [name, path] : *reader.packages) {
        std::optional<struct stat> package = statOf(path);
        if (package && nanoseconds(*package) > built) {
            return true;
        }
    }
    return false;
}

}  // namespace

struct Packages::Archive {
    ZipArchive zip;
    std::int64_t mtime = 0;
    // Lower-cased entry name to the first entry of that name, as findFileHandle would find it.
    std::unordered_map<std::string, std::size_t, hashing::TextHash, std::equal_to<>> entries;

    explicit Archive(const std::string& path) : zip(path) {
        if (std::optional<struct stat> status = statOf(path)) {
            mtime = nanoseconds(*status);
        }
        entries.reserve(zip.size());
        for (std::size_t i = 0; i < zip.size(); ++i) {
            entries.emplace(asciiLower(zip.name(i)), i);
        }
    }
};

Packages::Packages(const fs::path& game, PackageOptions options)
    : game_(canonicalFolder(game)), options_(std::move(options)), reader_(game_.string()) {
    reader_.diagnostics = options_.diagnostics;
    reader_.maxEntrySize = options_.maxEntrySize;
    if (!options_.cacheFolder.empty()) {
        reader_.setCachePath(options_.cacheFolder.string());
    }
    reader_.loadPackageList();
    bool rebuild = options_.rebuildCache || (options_.rebuildStaleCache && reader_.cache && cacheIsStale(reader_));
    if (rebuild) {
        reader_.rebuildIndex();
    } else {
        reader_.loadIndex();
    }
}

Packages::~Packages() = default;

std::shared_ptr<const Packages::Archive> Packages::archive(const std::string& package) const {
    std::lock_guard lock(mutex_);
    std::shared_ptr<const Archive>& slot = archives_[package];
    if (!slot) {
        slot = std::make_shared<const Archive>(package);
    }
    return slot;
}

std::string Packages::loosePath(std::string_view path) const {
    std::optional<std::string> inside = normaliseResourcePath(path);
    if (!inside) {
        throw Error(fmt::format("'{}' leaves the installation's res/ folder", path));
    }
    std::string loose = game_.string() + "/res/" + *inside;
    std::optional<struct stat> status = statOf(loose);
    return status && S_ISREG(status->st_mode) ? loose : std::string();
}

std::optional<IndexNode> Packages::lookup(std::string_view path) const {
    return reader_.findFile(path);
}

std::pair<std::shared_ptr<const Packages::Archive>, std::size_t> Packages::entry(std::string_view path,
                                                                                 const IndexNode& node,
                                                                                 const char* missing) const {
    if (node.isFolder()) {
        throw Error(fmt::format("'{}' is a folder of the package index, not a file", path));
    }
    std::shared_ptr<const Archive> holder = archive(node.package());
    auto found = holder->entries.find(asciiLower(path));
    if (found == holder->entries.end()) {
        throw Error(fmt::format("{}{}'", missing, path));
    }
    return {holder, found->second};
}

std::optional<PackageFile> Packages::find(std::string_view path) const {
    std::string loose = loosePath(path);
    if (!loose.empty()) {
        std::optional<struct stat> status = statOf(loose);
        if (status) {
            return PackageFile{
                std::string(path), static_cast<std::uint64_t>(status->st_size), {}, loose, nanoseconds(*status)};
        }
    }
    std::optional<IndexNode> node = lookup(path);
    if (!node || node->isFolder()) {
        return std::nullopt;
    }
    std::shared_ptr<const Archive> holder = archive(node->package());
    auto found = holder->entries.find(asciiLower(path));
    if (found == holder->entries.end()) {
        return std::nullopt;
    }
    return PackageFile{std::string(path), holder->zip.claimedSize(found->second), node->package(), {}, holder->mtime};
}

void Packages::copy(std::string_view path, const std::function<void(ByteView)>& sink) const {
    std::string loose = loosePath(path);
    Bytes piece(std::size_t{1} << 16);
    if (!loose.empty()) {
        FileStream from(loose);
        for (std::size_t got; (got = from.read(piece.data(), piece.size())) != 0;) {
            sink(ByteView(piece).first(got));
        }
        return;
    }
    std::optional<IndexNode> node = lookup(path);
    if (!node) {
        throw Error(fmt::format("Failed to find file '{}'", path));
    }
    auto [holder, number] = entry(path, *node, "Failed to find open '");
    std::unique_ptr<ZipEntryReader> reader = holder->zip.openEntry(number, options_.maxEntrySize);
    for (std::size_t got; (got = reader->read(piece.data(), piece.size())) != 0;) {
        sink(ByteView(piece).first(got));
    }
}

Bytes Packages::read(std::string_view path) const {
    std::string loose = loosePath(path);
    if (!loose.empty()) {
        return readFile(loose);
    }
    std::optional<IndexNode> node = lookup(path);
    if (!node) {
        throw Error(fmt::format("Failed to find file '{}'", path));
    }
    auto [holder, number] = entry(path, *node, "Failed to find open '");
    return holder->zip.read(number, options_.maxEntrySize);
}

void Packages::extract(std::string_view path, const fs::path& target) const {
    // Looked up first: a missing resource leaves no folder behind.
    if (loosePath(path).empty()) {
        std::optional<IndexNode> node = lookup(path);
        if (!node) {
            throw Error(fmt::format("Failed to find file '{}'", path));
        }
        entry(path, *node, "Failed to extract file '");
    }
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path());
    }
    AtomicFile out(target);
    copy(path, [&](ByteView piece) { out.write(piece); });
    out.commit();
}

std::int64_t Packages::mtime(std::string_view path) const {
    std::optional<PackageFile> found = find(path);
    if (!found) {
        throw Error(fmt::format("Failed to find file '{}'", path));
    }
    return found->mtime;
}

void Packages::walk(std::string_view folder, const std::function<void(const PackageFile&)>& visit,
                    bool recursive) const {
    std::string path = asciiLower(folder);
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    // A folder is found by its names from the top map; a path that is no such folder is looked up as findFile
    // does (so a bare name is found among the top-level files).
    std::optional<IndexNode> start = reader_.index->topNode();
    for (std::size_t at = 0; start && !path.empty() && at <= path.size();) {
        std::size_t slash = std::min(path.find('/', at), path.size());
        start = start->find(std::string_view(path).substr(at, slash - at));
        at = slash + 1;
    }
    if (!start) {
        start = lookup(path);
    }
    if (!start) {
        throw Error("Failed to find path '" + std::string(folder) + "'");
    }
    PackageFile file;
    auto emit = [&](const IndexNode& node) {
        if (!file.path.empty() && file.path.back() == '/') {
            return;  // a directory entry
        }
        std::shared_ptr<const Archive> holder = archive(node.package());
        auto found = holder->entries.find(file.path);
        if (found == holder->entries.end()) {
            return;  // a name the archive spells otherwise ("a//b"): no path reaches it
        }
        file.size = holder->zip.claimedSize(found->second);
        file.package = node.package();
        file.mtime = holder->mtime;
        visit(file);
    };
    if (start->isFile()) {
        file.path = path;
        emit(*start);
        return;
    }
    // One path buffer for the whole walk; each level keeps where its prefix ends.
    struct Level {
        IndexIterator at;
        std::size_t prefixEnd;
    };
    std::vector<Level> stack;
    stack.push_back({start->begin(), path.size()});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.at == IndexIterator()) {
            stack.pop_back();
            continue;
        }
        IndexItem item = *level.at;
        ++level.at;
        if (item.value.isFolder() && !recursive) {
            continue;
        }
        path.resize(level.prefixEnd);
        if (level.prefixEnd != 0) {
            path += '/';
        }
        path += item.key;
        if (item.value.isFolder()) {
            stack.push_back({item.value.begin(), path.size()});
            continue;
        }
        file.path = path;
        emit(item.value);
    }
}

std::vector<PackageFile> Packages::list(std::string_view folder, bool recursive) const {
    std::vector<PackageFile> files;
    walk(
        folder, [&](const PackageFile& file) { files.push_back(file); }, recursive);
    return files;
}

}  // namespace varn
