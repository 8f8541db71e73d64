#include "varn/package/Packages.hpp"
#include "varn/core/Platform.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/package/PackageForms.hpp"
#include "varn/package/ResourcePath.hpp"
#include "varn/package/detail/Beneath.hpp"
#include "varn/package/detail/IndexStorage.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <unordered_set>

namespace varn {

namespace fs = std::filesystem;

namespace {

// Folders below res/ that the loose listing enters at most (a deeper tree is left out).
constexpr std::size_t maxLooseDepth = 256;
// The buffer size of copy: 1 shifted left by 16 is 65536 bytes, the most a sink receives in one
// call.
constexpr std::size_t piece = std::size_t{1} << 16;

std::optional<platform::Status> statOf(const std::string& path) {
    platform::Status status = platform::status(platform::pathFromUtf8(path));
    if (status.kind == platform::Kind::missing) {
        return std::nullopt;
    }
    return status;
}

std::int64_t nanoseconds(const platform::Status& status) {
    return status.mtime;
}

fs::path canonicalFolder(const fs::path& game) {
    std::error_code error;
    fs::path absolute = fs::absolute(game, error);
    if (error) {
        throw Error(ErrorKind::io, "cannot resolve the installation folder: " + error.message(),
                    platform::shownPath(game));
    }
    fs::path canonical = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : canonical;
}

Error tooLarge(std::string_view path, std::uint64_t maxSize) {
    return Error(ErrorKind::limit,
                 fmt::format("'{}' is larger than the maximum entry size of {} bytes", path, maxSize));
}

// True when path (lower-cased) is folder itself or below it; shallow: directly in it.
bool isBelow(std::string_view path, std::string_view folder, bool shallow) {
    // A path equal to a non-empty folder gives false here, so walk tests equality itself. The '/'
    // check keeps siblings apart: "ab/c" is not below "a", because the character after the prefix
    // is 'b'. For "a/b/c" and "a" the rest is "b/c", which still has a slash, so shallow refuses
    // it.
    if (!folder.empty()) {
        if (path.size() <= folder.size() || !path.starts_with(folder) || path[folder.size()] != '/') {
            return false;
        }
        path.remove_prefix(folder.size() + 1);
    }
    return !shallow || path.find('/') == std::string_view::npos;
}

}  // namespace

struct Packages::Archive {
    // Declared before entries and opened first, since the constructor body fills the map from its
    // names.
    ZipArchive zip;
    // Stays 0 when the package cannot be examined after it was opened.
    std::int64_t mtime = 0;
    // Lower-cased entry name to the first entry of that name, as findFileHandle would find it.
    std::unordered_map<std::string, std::size_t, hashing::TextHash, std::equal_to<>> entries;

    explicit Archive(const std::string& path) : zip(path) {
        if (std::optional<platform::Status> status = statOf(path)) {
            mtime = nanoseconds(*status);
        }
        entries.reserve(zip.size());
        for (std::size_t i = 0; i < zip.size(); ++i) {
            entries.emplace(asciiLower(zip.name(i)), i);
        }
    }
};

// The loose files below res/ (but res/packages/), listed once on first use.
struct Packages::Loose {
    std::vector<PackageFile> files;  // sorted by path
    std::unordered_set<std::string> paths;
    // Lower-cased path to the first file of that spelling.
    std::unordered_map<std::string, std::size_t> lowered;
    // Lower-cased path to a second file of that spelling: a name that differs from both only in case is ambiguous.
    std::unordered_map<std::string, std::size_t> twice;
};

// Where a resource's bytes are: a loose file open for reading, or an archive entry.
struct Packages::Found {
    std::optional<detail::Opened> loose;
    std::string loosePath;  // below res/, as the file is spelt
    std::shared_ptr<const Archive> archive;
    std::size_t entry = 0;
};

Packages::Packages(const fs::path& game, PackageOptions options)
    : game_(canonicalFolder(game)), options_(std::move(options)) {
    std::error_code error;
    if (!fs::is_directory(game_, error)) {
        throw Error(ErrorKind::io, "no such installation folder", platform::shownPath(game));
    }
    res_ = std::make_unique<detail::Beneath>(platform::utf8(game_ / "res"));
    if (!res_->exists()) {
        throw Error(ErrorKind::io, "not a game installation (no res/ folder)", platform::shownPath(game));
    }
    if (fs::is_directory(game_ / "res" / "packages", error)) {
        packages_ = listPackages(platform::utf8(game_));
    }
    loadIndex();
}

Packages::~Packages() = default;

PackageReader& Packages::reader() {
    if (!reader_) {
        reader_ = std::make_unique<PackageReader>(platform::utf8(game_));
        reader_->diagnostics = options_.diagnostics;
        reader_->maxEntrySize = options_.maxEntrySize;
        reader_->packages = packages_;
        reader_->index = index_;
        if (!options_.cacheFolder.empty()) {
            reader_->setCachePath(platform::utf8(options_.cacheFolder));
        }
    }
    return *reader_;
}

Diagnostics& Packages::sink() const {
    return options_.diagnostics != nullptr ? *options_.diagnostics : Diagnostics::standard();
}

// Why the cache may not serve this installation now; empty when it may.
std::string Packages::cacheProblem(std::shared_ptr<PackageIndex>& cached) const {
    std::string file = platform::utf8(options_.cacheFolder / "index.cache");
    std::optional<platform::Status> status = statOf(file);
    if (!status) {
        return "there is none yet";
    }
    if (status->kind != platform::Kind::regular) {
        return "it is not a regular file";
    }
    std::int64_t built = nanoseconds(*status);
    std::string folder = platform::utf8(game_ / "res" / "packages");
    std::optional<platform::Status> packagesFolder = statOf(folder);
    if (packagesFolder && nanoseconds(*packagesFolder) > built) {
        return "res/packages/ changed after it was written";
    }
    for (const auto& [name, path] : packages_) {
        std::optional<platform::Status> package = statOf(path);
        if (package && nanoseconds(*package) > built) {
            return fmt::format("res/packages/{} changed after it was written", name);
        }
    }
    cached = PackageIndex::fromCacheFile(file);
    if (!cached) {
        return "it cannot be read as an index";
    }
    // The cache names each package by its absolute path: they must be this installation's packages, all of them.
    std::set<std::string> listed;
    for (const auto& entry : packages_) {
        listed.insert(entry.second);
    }
    std::vector<std::string> named = cached->packagePaths();
    for (const std::string& path : named) {
        if (!listed.contains(path)) {
            return path.starts_with(platform::utf8(game_ / "res" / "packages" / ""))
                       ? fmt::format("it names {}, which is gone", path)
                       : fmt::format("it was built for another installation ({})", path);
        }
    }
    if (named.size() != listed.size()) {
        std::set<std::string> held(named.begin(), named.end());
        for (const std::string& path : listed) {
            if (!held.contains(path)) {
                return fmt::format("it does not hold {}", path);
            }
        }
    }
    return {};
}

void Packages::loadIndex() {
    bool cached = !options_.cacheFolder.empty();
    if (cached && !options_.rebuildCache) {
        std::shared_ptr<PackageIndex> index;
        std::string problem = cacheProblem(index);
        if (problem.empty()) {
            index_ = std::move(index);
            return;
        }
        if (options_.trace) {
            sink().trace(fmt::format("index cache {}: {}; rebuilt",
                                     platform::shownPath(options_.cacheFolder / "index.cache"), problem));
        }
    }
    index_ = PackageIndex::create();
    PackageIndexing how{platform::utf8(game_), options_.diagnostics,
                        [this](const std::string& package, const std::exception& e) {
                            problems_.push_back({package, e.what()});
                        }};
    indexPackages(*index_, packages_, how);
    if (cached) {
        try {
            writeIndexCache(index_.get(), platform::utf8(options_.cacheFolder));
        } catch (const std::exception& e) {
            sink().warning(fmt::format("the index cache cannot be written: {}", e.what()));
        }
    }
}

std::shared_ptr<const Packages::Archive> Packages::archive(const std::string& package) const {
    // The lock is held while the archive is opened, so two threads asking for the same package
    // share one Archive. Should opening throw, the slot stays null and the next call tries again.
    std::lock_guard lock(mutex_);
    std::shared_ptr<const Archive>& slot = archives_[package];
    if (!slot) {
        slot = std::make_shared<const Archive>(package);
    }
    return slot;
}

std::string Packages::inside(std::string_view path) {
    std::optional<std::string> below = resourcePath(path);
    if (!below) {
        throw Error(ErrorKind::invalid, fmt::format("'{}' leaves the installation's res/ folder", path));
    }
    return std::move(*below);
}

std::optional<IndexNode> Packages::lookup(std::string_view path) const {
    return findInIndex(*index_, path);
}

std::pair<std::shared_ptr<const Packages::Archive>, std::size_t> Packages::entry(std::string_view path,
                                                                                 const IndexNode& node,
                                                                                 const char* missing) const {
    if (node.isFolder()) {
        throw Error(ErrorKind::notFound, fmt::format("'{}' is a folder of the package index, not a file", path));
    }
    std::shared_ptr<const Archive> holder = archive(node.package());
    auto found = holder->entries.find(asciiLower(path));
    if (found == holder->entries.end()) {
        throw Error(ErrorKind::notFound, fmt::format("{}{}'", missing, path));
    }
    return {holder, found->second};
}

std::optional<Packages::Found> Packages::locate(const std::string& path, const char* missing) const {
    Found found;
    found.loose = res_->open(path);
    if (found.loose) {
        found.loosePath = path;
        return found;
    }
    if (std::optional<IndexNode> node = lookup(path)) {
        std::tie(found.archive, found.entry) = entry(path, *node, missing);
        return found;
    }
    // A loose file spelt otherwise than the path, as visuals written on case-blind systems name them.
    const Loose& files = loose();
    std::string lowered = asciiLower(path);
    auto other = files.lowered.find(lowered);
    if (auto second = files.twice.find(lowered); second != files.twice.end()) {
        throw Error(ErrorKind::invalid,
                    fmt::format("'res/{}' and 'res/{}' differ only in letter case; '{}' could be either",
                                files.files[other->second].path, files.files[second->second].path, path));
    }
    if (other != files.lowered.end()) {
        found.loose = res_->open(files.files[other->second].path);
        if (found.loose) {
            found.loosePath = files.files[other->second].path;
            return found;
        }
    }
    return std::nullopt;
}

Packages::Found Packages::locateOrFail(std::string_view asked, const char* missing) const {
    std::string path = inside(asked);
    std::optional<Found> found = locate(path, missing);
    if (!found) {
        throw Error(ErrorKind::notFound, fmt::format("Failed to find file '{}'", asked));
    }
    if (found->loose && found->loose->status.size > options_.maxEntrySize) {
        throw tooLarge(asked, options_.maxEntrySize);
    }
    return std::move(*found);
}

std::optional<PackageFile> Packages::find(std::string_view asked) const {
    std::string path = inside(asked);
    std::optional<Found> found;
    try {
        found = locate(path, "Failed to find open '");
    } catch (const Error& e) {
        if (e.kind() == ErrorKind::notFound) {
            return std::nullopt;
        }
        throw;
    }
    if (!found) {
        return std::nullopt;
    }
    if (found->loose) {
        const platform::Status& status = found->loose->status;
        std::string spelt = found->loosePath;
        if (platform::caseBlindNames) {
            // The file opened under the name asked; the listing has it as it is spelt.
            const Loose& files = loose();
            std::string lowered = asciiLower(spelt);
            if (auto listed = files.lowered.find(lowered);
                listed != files.lowered.end() && !files.twice.contains(lowered)) {
                spelt = files.files[listed->second].path;
            }
        }
        return PackageFile{path,
                           status.size,
                           {},
                           platform::utf8((game_ / "res" / platform::pathFromUtf8(spelt)).make_preferred()),
                           nanoseconds(status)};
    }
    return PackageFile{path, found->archive->zip.claimedSize(found->entry), found->archive->zip.path(), {},
                       found->archive->mtime};
}

void Packages::copy(std::string_view path, const std::function<void(ByteView)>& sink) const {
    Found found = locateOrFail(path, "Failed to find open '");
    Bytes buffer(piece);
    if (found.loose) {
        std::uint64_t total = 0;
        for (;;) {
            std::int64_t got = platform::read(found.loose->fd, buffer.data(), buffer.size());
            if (got < 0) {
                throw Error(ErrorKind::io, fmt::format("cannot read the file: {}", std::strerror(errno)),
                            std::string(path));
            }
            if (got == 0) {
                return;
            }
            total += static_cast<std::uint64_t>(got);
            if (total > options_.maxEntrySize) {
                throw tooLarge(path, options_.maxEntrySize);  // it grew while it was read
            }
            sink(ByteView(buffer).first(static_cast<std::size_t>(got)));
        }
    }
    std::unique_ptr<ZipEntryReader> reader = found.archive->zip.openEntry(found.entry, options_.maxEntrySize);
    for (std::size_t got; (got = reader->read(buffer.data(), buffer.size())) != 0;) {
        sink(ByteView(buffer).first(got));
    }
}

Bytes Packages::read(std::string_view path) const {
    Found found = locateOrFail(path, "Failed to find open '");
    if (!found.loose) {
        return found.archive->zip.read(found.entry, options_.maxEntrySize);
    }
    Bytes bytes;
    bytes.reserve(static_cast<std::size_t>(found.loose->status.size));
    found.loose.reset();  // copy opens it again; a handle is cheap next to a second copy of the bytes
    copy(path, [&](ByteView part) { bytes.insert(bytes.end(), part.begin(), part.end()); });
    return bytes;
}

void Packages::extract(std::string_view path, const fs::path& target) const {
    // Looked up first: a missing resource leaves no folder behind.
    locateOrFail(path, "Failed to extract file '");
    // A bare file name has no parent path, and there is no folder to create then.
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path());
    }
    AtomicFile out(target);
    copy(path, [&](ByteView part) { out.write(part); });
    // Reached only after copy has delivered everything; an exception on the way leaves the output
    // uncommitted.
    out.commit();
}

std::int64_t Packages::mtime(std::string_view path) const {
    std::optional<PackageFile> found = find(path);
    if (!found) {
        throw Error(ErrorKind::notFound, fmt::format("Failed to find file '{}'", path));
    }
    return found->mtime;
}

const Packages::Loose& Packages::loose() const {
    std::call_once(looseListed_, [this] {
        auto files = std::make_unique<Loose>();
        struct Level {
            detail::Fd dir;
            std::string prefix;  // the folder below res/ with its "/", "" for res/ itself
            std::size_t depth;
        };
        std::vector<Level> todo;
        if (std::optional<detail::Opened> root = res_->open("", true)) {
            todo.push_back({std::move(root->fd), "", 0});
        }
        while (!todo.empty()) {
            Level level = std::move(todo.back());
            todo.pop_back();
            std::optional<std::vector<platform::Entry>> listing = platform::list(level.dir);
            if (!listing) {
                continue;
            }
            for (platform::Entry& item : *listing) {
                const std::string& name = item.name;
                if (level.prefix.empty() && name == "packages") {
                    continue;
                }
                std::string path = level.prefix + name;
                platform::Status status = item.status;
                if (status.kind == platform::Kind::link) {
                    // A link to a file is listed where it stays beneath res/; a link to a folder is not entered
                    // (so no link can make the listing loop or multiply), though files are read through it.
                    try {
                        std::optional<detail::Opened> file = res_->open(path);
                        if (!file) {
                            continue;
                        }
                        status = file->status;
                    } catch (const Error& e) {
                        sink().warning(e.message() + "; left out");
                        continue;
                    }
                }
                if (status.kind == platform::Kind::folder && level.depth < maxLooseDepth) {
                    detail::Fd dir = platform::openFolderAt(level.dir, name);
                    if (dir) {
                        todo.push_back({std::move(dir), path + "/", level.depth + 1});
                    }
                } else if (status.kind == platform::Kind::regular) {
                    files->files.push_back(
                        PackageFile{path,
                                    status.size,
                                    {},
                                    platform::utf8((game_ / "res" / platform::pathFromUtf8(path)).make_preferred()),
                                    nanoseconds(status)});
                }
            }
        }
        std::sort(files->files.begin(), files->files.end(),
                  [](const PackageFile& a, const PackageFile& b) { return a.path < b.path; });
        for (std::size_t i = 0; i < files->files.size(); ++i) {
            files->paths.insert(files->files[i].path);
            std::string lowered = asciiLower(files->files[i].path);
            if (!files->lowered.try_emplace(lowered, i).second) {
                files->twice.try_emplace(std::move(lowered), i);
            }
        }
        loose_ = std::move(files);
    });
    return *loose_;
}

std::optional<IndexNode> Packages::indexFolder(const std::string& lowered) const {
    // A folder is found by its names from the top map; a path that is no such folder is looked up as findFile
    // does (so a bare name is found among the top-level files).
    std::optional<IndexNode> start = index_->topNode();
    for (std::size_t at = 0; start && !lowered.empty() && at <= lowered.size();) {
        std::size_t slash = std::min(lowered.find('/', at), lowered.size());
        start = start->find(std::string_view(lowered).substr(at, slash - at));
        at = slash + 1;
    }
    return start;
}

void Packages::walk(std::string_view folder, const std::function<void(const PackageFile&)>& visit,
                    bool recursive) const {
    std::string asked = inside(folder);
    std::string path = asciiLower(asked);
    std::optional<IndexNode> start = indexFolder(path);
    if (path.empty() && !recursive) {
        start = start->find("");  // the top-level files
    } else if (!start) {
        start = lookup(path);
    }
    const Loose& files = loose();
    bool looseThere = std::any_of(files.files.begin(), files.files.end(), [&](const PackageFile& file) {
        std::string lowered = asciiLower(file.path);
        return lowered == path || isBelow(lowered, path, false);
    });
    if (!start && !looseThere && !path.empty()) {
        throw Error(ErrorKind::notFound, "Failed to find path '" + std::string(folder) + "'");
    }
    PackageFile file;
    auto emit = [&](const IndexNode& node) {
        if (!file.path.empty() && file.path.back() == '/') {
            return;  // a directory entry
        }
        if (files.paths.contains(file.path)) {
            return;  // the loose file of that name stands in its place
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
    if (start && start->isFile()) {
        file.path = path;
        emit(*start);
    } else if (start) {
        // One path buffer for the whole walk; each level keeps where its prefix ends.
        struct Level {
            IndexIterator at;
            std::size_t prefixEnd;
        };
        std::string prefix = path;
        std::vector<Level> stack;
        stack.push_back({start->begin(), prefix.size()});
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
            prefix.resize(level.prefixEnd);
            if (level.prefixEnd != 0) {
                prefix += '/';
            }
            prefix += item.key;
            if (item.value.isFolder()) {
                stack.push_back({item.value.begin(), prefix.size()});
                continue;
            }
            file.path = prefix;
            emit(item.value);
        }
    }
    for (const PackageFile& loose : files.files) {
        std::string lowered = asciiLower(loose.path);
        if (lowered == path || isBelow(lowered, path, !recursive)) {
            visit(loose);
        }
    }
}

std::vector<PackageFile> Packages::list(std::string_view folder, bool recursive) const {
    std::vector<PackageFile> files;
    walk(
        folder, [&](const PackageFile& file) { files.push_back(file); }, recursive);
    return files;
}

std::vector<std::string> Packages::folders(std::string_view folder) const {
    std::string path = asciiLower(inside(folder));
    std::set<std::string> names;
    std::optional<IndexNode> start = indexFolder(path);
    if (start && start->isFolder()) {
        for (IndexItem item : *start) {
            if (item.value.isFolder() && !item.key.empty()) {
                names.emplace(item.key);
            }
        }
    }
    bool looseThere = false;
    for (const PackageFile& file : loose().files) {
        std::string lowered = asciiLower(file.path);
        if (isBelow(lowered, path, false)) {
            looseThere = true;
            std::string_view rest = std::string_view(file.path).substr(path.empty() ? 0 : path.size() + 1);
            if (std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
                names.emplace(rest.substr(0, slash));
            }
        }
    }
    if (!(start && start->isFolder()) && !looseThere && !path.empty()) {
        throw Error(ErrorKind::notFound, "Failed to find path '" + std::string(folder) + "'");
    }
    return {names.begin(), names.end()};
}

}  // namespace varn
