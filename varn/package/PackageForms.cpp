#include "varn/package/PackageForms.hpp"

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

bool equalsLowerCase(std::string_view name, std::string_view lowered) {
    return name.size() == lowered.size() &&
           std::equal(name.begin(), name.end(), lowered.begin(), [](char a, char b) { return asciiLower(a) == b; });
}

}  // namespace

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
    (void)indexCachePath();  // fails when no cache folder is set
    writeIndexCache(index.get(), *cache);
}

void PackageReader::warn(std::string_view text) const {
    sink().warning(text);
}

void PackageReader::loadPackageList() {
    if (!varn) {
        throw Error(ErrorKind::invalid, "no installation folder is set");
    }
    packages = listPackages(*varn);
}

void PackageReader::loadIndex() {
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
    PackageIndexing how{varn, diagnostics, broken != nullptr ? *broken : nullptr};
    indexPackages(*index, *packages, how);
    if (cache) {
        saveIndexCache();
    }
}

std::optional<IndexNode> PackageReader::findFile(std::string_view path) {
    if (!index) {
        loadIndex();
    }
    return findInIndex(*index, path);
}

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

// A loose file's stream or a packaged entry's reader, handed on in pieces of 64 KiB.
template <typename Source>
void copyPieces(Source& from, const std::function<void(ByteView)>& sink) {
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
        ++level.at;
        if (!item.value.isFile() && !recursive_) {
            continue;
        }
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
