#include "varn/package/PackageReader.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Platform.hpp"
#include "varn/core/Utf8.hpp"
#include "varn/package/ResourcePath.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace varn {

namespace fs = std::filesystem;

namespace {

// A path's folder part (trailing "/" removed) and its file name, split at the last "/".
struct SplitPath {
    std::string_view folder;
    std::string_view file;
};

// Repeated slashes before the file name fold away: "gui//a.png" gives folder "gui" and file
// "a.png". A path without "/" has an empty folder part, and one that ends in "/" has an empty file
// name.
SplitPath splitPath(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {{}, path};
    }
    std::string_view folder = path.substr(0, slash);
    while (!folder.empty() && folder.back() == '/') {
        folder.remove_suffix(1);
    }
    return {folder, path.substr(slash + 1)};
}

// Calls step(name) for each folder name of a folder part; an empty folder part is the one name "".
template <typename Step>
bool eachFolder(std::string_view folder, Step step) {
    // Runs once more than there are slashes: "gui/maps" gives "gui", then "maps". A false from
    // step ends it at once, so nothing is looked up below a missing folder.
    for (;;) {
        std::size_t slash = folder.find('/');
        if (!step(folder.substr(0, slash))) {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        folder.remove_prefix(slash + 1);
    }
}

// The name test ".*\.pkg" matched from the name's start: ".pkg" anywhere before the first line break.
bool isPackageName(std::string_view name) {
    return name.substr(0, name.find('\n')).find(".pkg") != std::string_view::npos;
}

bool equalsLowerCase(std::string_view name, std::string_view lowered) {
    return name.size() == lowered.size() &&
           std::equal(name.begin(), name.end(), lowered.begin(), [](char a, char b) { return asciiLower(a) == b; });
}

}  // namespace

// Either loose is non-empty and archive is absent, or loose is empty and archive is open with
// entry as the number in it; callers test loose first.
struct PackageReader::Located {
    std::string loose;  // the loose file's path, when there is one
    std::optional<ZipArchive> archive;
    std::size_t entry = 0;
};

PackageReader::PackageReader(std::optional<std::string> varnPath, std::optional<std::string> cachePath) {
    setVarnPath(std::move(varnPath));
    setCachePath(std::move(cachePath));
}

bool PackageReader::isIndexCache() const {
    std::error_code ignored;
    return cache.has_value() && fs::exists(platform::pathFromUtf8(indexCachePath()), ignored);
}

std::string PackageReader::indexCachePath() const {
    if (!cache) {
        throw Error(ErrorKind::invalid, "no cache folder is set");
    }
    return platform::utf8(platform::pathFromUtf8(*cache) / "index.cache");
}

std::shared_ptr<PackageIndex> PackageReader::loadIndexCache() const {
    try {
        return PackageIndex::fromCacheFile(indexCachePath());
    } catch (const std::exception&) {
        return nullptr;
    }
}

void PackageReader::saveIndexCache() const {
    std::string text = index ? index->topNode().toJson() : std::string("null");
    std::error_code ignored;
    fs::create_directories(platform::pathFromUtf8(*cache), ignored);  // when this fails, the write below says why
    replaceFileAtomic(platform::pathFromUtf8(indexCachePath()), text);
}

void PackageReader::warn(std::string_view text) const {
    sink().warning(text);
}

void PackageReader::loadPackageList() {
    if (!varn) {
        throw Error(ErrorKind::invalid, "no installation folder is set");
    }
    fs::path folder = platform::pathFromUtf8(*varn) / "res" / "packages";
    std::vector<std::pair<std::string, std::string>> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = platform::utf8(it->path().filename());
        std::error_code typeError;
        if (isPackageName(name) && it->is_regular_file(typeError)) {
            found.emplace_back(name, platform::utf8(folder / it->path().filename()));
        }
    }
    if (error) {
        throw Error(ErrorKind::io, "cannot list the package folder: " + error.message(),
                    platform::shownPath(folder / ""));
    }
    // The file system's order differs from machine to machine; sorted, the package that keeps a duplicate
    // entry and the cache's bytes are the same everywhere.
    std::sort(found.begin(), found.end());
    packages = std::move(found);
}

void PackageReader::loadIndex() {
    // A list already present is reused, so packages added to the folder later are seen only after
    // another loadPackageList(). The list is fetched before the cache is looked at, so without an
    // installation folder this throws even when a cache exists.
    if (!packages) {
        loadPackageList();
    }
    index = PackageIndex::create();
    if (isIndexCache()) {
        if (std::shared_ptr<PackageIndex> cached = loadIndexCache()) {
            index = std::move(cached);
            return;
        }
        index = PackageIndex::create();
    }
    buildIndex();
}

void PackageReader::rebuildIndex() {
    if (!packages) {
        loadPackageList();
    }
    index = PackageIndex::create();
    buildIndex();
}

void PackageReader::rebuildIndex(const std::function<void(const std::string&, const std::exception&)>& broken) {
    if (!packages) {
        loadPackageList();
    }
    index = PackageIndex::create();
    buildIndex(&broken);
}

void PackageReader::buildIndex(const std::function<void(const std::string&, const std::exception&)>* broken) {
    std::string lowered;
    std::string lastFolder;
    for (const auto& [name, path] : *packages) {
        if (!isValidUtf8(path)) {
            warn("Can't decode package name " + path);
            continue;
        }
        std::optional<ZipArchive> opened;
        try {
            opened.emplace(path);
        } catch (const std::exception& e) {
            if (broken == nullptr) {
                throw;
            }
            (*broken)(path, e);
            continue;
        }
        ZipArchive& archive = *opened;
        bool added = false;
        // Entries of one folder come together in most archives: the folder part's lookup is reused.
        std::uint32_t lastFolderNumber = PackageIndex::none;
        for (std::size_t i = 0; i < archive.size(); ++i) {
            std::string_view entry = archive.name(i);
            SplitPath split = splitPath(entry);
            std::uint32_t folder = lastFolderNumber;
            if (folder == PackageIndex::none || split.folder != lastFolder) {
                // Checked once per folder: only ".." steps can climb, and they sit in the folder part.
                if (split.folder.find("..") != std::string_view::npos && !normaliseResourcePath(entry)) {
                    warn(std::string(entry) + " in " + path + " leaves res/ and is left out");
                    continue;
                }
                if (static_cast<std::size_t>(std::count(split.folder.begin(), split.folder.end(), '/')) >=
                    PackageIndex::maxDepth) {
                    warn(std::string(entry) + " in " + path + " is nested too deeply and is left out");
                    continue;
                }
                folder = PackageIndex::top;
                eachFolder(split.folder, [&](std::string_view step) {
                    lowered.assign(step);
                    asciiLowerInPlace(lowered);
                    folder = index->addFolder(folder, lowered);
                    return folder != PackageIndex::none;
                });
                lastFolder.assign(split.folder);
                lastFolderNumber = folder;
            }
            if (split.file == ".." && !normaliseResourcePath(entry)) {
                warn(std::string(entry) + " in " + path + " leaves res/ and is left out");
                continue;
            }
            lowered.assign(split.file);
            asciiLowerInPlace(lowered);
            // A folder where another package has a file of that name clashes just as a second copy does.
            if (folder != PackageIndex::none && index->addFile(folder, lowered, path)) {
                added = true;
            } else {
                std::optional<IndexNode> kept =
                    folder == PackageIndex::none ? std::nullopt : index->get(folder, lowered);
                std::string winner = kept && kept->isFile() ? kept->package() : std::string();
                std::string prefix = varn ? platform::utf8(platform::pathFromUtf8(*varn) / "") : std::string();
                if (varn && winner.starts_with(prefix)) {
                    winner.erase(0, prefix.size());
                }
                warn(std::string(entry) + " is in multiple packages" +
                     (winner.empty() ? std::string() : "; " + winner + " wins"));
            }
        }
        if (!added) {
            // A package that adds nothing (empty, or only names other packages hold) is still one the index was
            // built from: a key no path reaches ("/" is no part of a name) keeps it in the cache, so the next run
            // finds the cache whole rather than rebuilding it and repeating the warnings.
            index->addFile(PackageIndex::top, "/" + name, path);
        }
    }
    if (cache) {
        saveIndexCache();
    }
}

std::optional<IndexNode> PackageReader::findFile(std::string_view path) {
    if (!index) {
        loadIndex();
    }
    // Must split and lower-case as buildIndex() does, or stored names would not be found:
    // "Gui/Maps/A.png" looks up "gui", then "maps", then "a.png". A path without "/" is sought
    // below the folder named "".
    SplitPath split = splitPath(path);
    std::uint32_t folder = PackageIndex::top;
    std::string lowered;
    bool found = eachFolder(split.folder, [&](std::string_view step) {
        lowered.assign(step);
        asciiLowerInPlace(lowered);
        folder = index->childFolder(folder, lowered);
        return folder != PackageIndex::none;
    });
    if (!found) {
        return std::nullopt;
    }
    lowered.assign(split.file);
    asciiLowerInPlace(lowered);
    return index->get(folder, lowered);
}

// A linear scan, because the index stores a package path for each file and no entry number.
std::optional<std::size_t> PackageReader::findFileHandle(const ZipArchive& zfile, std::string_view packageFile) {
    std::string lowered = asciiLower(packageFile);
    for (std::size_t i = 0; i < zfile.size(); ++i) {
        if (equalsLowerCase(zfile.name(i), lowered)) {
            return i;
        }
    }
    return std::nullopt;
}

std::string PackageReader::loosePath(std::string_view packageFile) const {
    if (!varn) {
        return {};
    }
    std::optional<std::string> inside = normaliseResourcePath(packageFile);
    if (!inside) {
        throw Error(ErrorKind::invalid, fmt::format("'{}' leaves the installation's res/ folder", packageFile));
    }
    fs::path path = (platform::pathFromUtf8(*varn) / "res" / platform::pathFromUtf8(*inside)).make_preferred();
    std::error_code ignored;
    return fs::is_regular_file(path, ignored) ? platform::utf8(path) : std::string();
}

PackageReader::Located PackageReader::locate(std::string_view packageFile, const char* missingEntryMessage) {
    Located located;
    located.loose = loosePath(packageFile);
    if (!located.loose.empty()) {
        return located;
    }
    std::optional<IndexNode> package = findFile(packageFile);
    if (!package) {
        throw Error(ErrorKind::notFound, fmt::format("Failed to find file '{}'", packageFile));
    }
    if (package->isFolder()) {
        throw Error(ErrorKind::notFound, fmt::format("'{}' is a folder of the package index, not a file", packageFile));
    }
    located.archive.emplace(package->package());
    std::optional<std::size_t> entry = findFileHandle(*located.archive, packageFile);
    if (!entry) {
        throw Error(ErrorKind::notFound, fmt::format("{}{}'", missingEntryMessage, packageFile));
    }
    located.entry = *entry;
    return located;
}

namespace {

// The next read overwrites the buffer, so the sink must use or copy a piece before it returns.
// When reads fill the buffer, 150000 bytes arrive as 65536, 65536 and 18928.
void copyPieces(ByteStream& from, const std::function<void(ByteView)>& sink) {
    Bytes piece(std::size_t{1} << 16);
    for (;;) {
        std::size_t got = from.read(piece.data(), piece.size());
        if (got == 0) {
            return;
        }
        sink(ByteView(piece).first(got));
    }
}

void copyPieces(ZipEntryReader& from, const std::function<void(ByteView)>& sink) {
    Bytes piece(std::size_t{1} << 16);
    for (;;) {
        std::size_t got = from.read(piece.data(), piece.size());
        if (got == 0) {
            return;
        }
        sink(ByteView(piece).first(got));
    }
}

}  // namespace

bool PackageReader::extract(std::string_view packageFile, const std::string& resultFile) {
    Located located = locate(packageFile, "Failed to extract file '");
    fs::path target = platform::pathFromUtf8(resultFile);
    if (!located.loose.empty()) {
        FileStream from(platform::pathFromUtf8(located.loose));
        AtomicFile out(target);
        copyPieces(from, [&](ByteView piece) { out.write(piece); });
        out.commit();
        return true;
    }
    std::unique_ptr<ZipEntryReader> entry = located.archive->openEntry(located.entry, maxEntrySize);
    // Only the caller's path decides where the file goes; the entry's own name plays no part.
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path());
    }
    AtomicFile out(target);
    copyPieces(*entry, [&](ByteView piece) { out.write(piece); });
    out.commit();
    return true;
}

void PackageReader::copy(std::string_view packageFile, const std::function<void(ByteView)>& sink) {
    Located located = locate(packageFile, "Failed to find open '");
    if (!located.loose.empty()) {
        FileStream from(platform::pathFromUtf8(located.loose));
        copyPieces(from, sink);
        return;
    }
    copyPieces(*located.archive->openEntry(located.entry, maxEntrySize), sink);
}

std::unique_ptr<ByteStream> PackageReader::open(std::string_view packageFile, std::string_view mode) {
    bool reading = mode.find('r') != std::string_view::npos && mode.find_first_not_of("rbt") == std::string_view::npos;
    if (!reading) {
        throw Error(ErrorKind::unsupported,
                    fmt::format("cannot open '{}' with mode '{}': only reading is supported", packageFile, mode));
    }
    Located located = locate(packageFile, "Failed to find open '");
    if (!located.loose.empty()) {
        return std::make_unique<FileStream>(platform::pathFromUtf8(located.loose));
    }
    return std::make_unique<MemoryStream>(located.archive->read(located.entry, maxEntrySize), std::string(packageFile));
}

PackageReader::Walk PackageReader::walk(std::string path, bool recursive) {
    return Walk(*this, std::move(path), recursive);
}

PackageReader::Walk::Iterator PackageReader::Walk::begin() {
    std::optional<IndexNode> found = reader_->findFile(path_);
    if (!found) {
        throw Error(ErrorKind::notFound, "Failed to find path '" + path_ + "'");
    }
    Iterator it;
    it.recursive_ = recursive_;
    it.done_ = false;
    if (found->isFile()) {
        it.path_ = path_;
        return it;
    }
    std::string prefix = path_;
    while (!prefix.empty() && prefix.back() == '/') {
        prefix.pop_back();
    }
    it.path_ = asciiLower(prefix);
    it.stack_.push_back({found->begin(), it.path_.size()});
    ++it;
    return it;
}

PackageReader::Walk::Iterator& PackageReader::Walk::Iterator::operator++() {
    while (!stack_.empty()) {
        Level& level = stack_.back();
        if (level.at == IndexIterator()) {
            stack_.pop_back();
            continue;
        }
        IndexItem item = *level.at;
        // Advanced before anything is handed out or pushed: the next call then goes on with the
        // following item, and push_back() may move the levels and leave the reference dangling.
        ++level.at;
        if (!item.value.isFile() && !recursive_) {
            continue;
        }
        // Cuts the previous item off the shared buffer. From "gui" (prefixEnd 3) the folder "maps"
        // makes "gui/maps" and a new level with prefixEnd 8; once that level is done, resizing to
        // 3 restores "gui". An empty prefix gets no leading "/".
        path_.resize(level.prefixEnd);
        if (level.prefixEnd != 0) {
            path_ += '/';
        }
        path_ += item.key;
        if (item.value.isFile()) {
            return *this;
        }
        stack_.push_back({item.value.begin(), path_.size()});
    }
    done_ = true;
    path_.clear();
    return *this;
}

}  // namespace varn
