#include "varn/package/PackageList.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Platform.hpp"
#include "varn/core/Utf8.hpp"
#include "varn/package/ResourcePath.hpp"
#include "varn/package/ZipArchive.hpp"

#include <algorithm>
#include <filesystem>

namespace varn {

namespace fs = std::filesystem;

namespace {

// A path's folder part (trailing "/" removed) and its file name, split at the last "/".
struct SplitPath {
    std::string_view folder;
    std::string_view file;
};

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

}  // namespace

PackageList listPackages(const std::string& game) {
    fs::path folder = platform::pathFromUtf8(game) / "res" / "packages";
    PackageList found;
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
    return found;
}

void indexPackages(PackageIndex& index, const PackageList& packages, const PackageIndexing& how) {
    Diagnostics& sink = how.diagnostics != nullptr ? *how.diagnostics : Diagnostics::standard();
    auto warn = [&sink](const std::string& text) { sink.warning(text); };
    const std::optional<std::string>& varn = how.game;
    std::string lowered;
    std::string lastFolder;
    for (const auto& [name, path] : packages) {
        if (!isValidUtf8(path)) {
            warn("Can't decode package name " + path);
            continue;
        }
        std::optional<ZipArchive> opened;
        try {
            opened.emplace(path);
        } catch (const std::exception& e) {
            if (!how.broken) {
                throw;
            }
            how.broken(path, e);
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
                    folder = index.addFolder(folder, lowered);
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
            if (folder != PackageIndex::none && index.addFile(folder, lowered, path)) {
                added = true;
            } else {
                std::optional<IndexNode> kept =
                    folder == PackageIndex::none ? std::nullopt : index.get(folder, lowered);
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
            index.addFile(PackageIndex::top, "/" + name, path);
        }
    }
}

std::optional<IndexNode> findInIndex(const PackageIndex& index, std::string_view path) {
    SplitPath split = splitPath(path);
    std::uint32_t folder = PackageIndex::top;
    std::string lowered;
    bool found = eachFolder(split.folder, [&](std::string_view step) {
        lowered.assign(step);
        asciiLowerInPlace(lowered);
        folder = index.childFolder(folder, lowered);
        return folder != PackageIndex::none;
    });
    if (!found) {
        return std::nullopt;
    }
    lowered.assign(split.file);
    asciiLowerInPlace(lowered);
    return index.get(folder, lowered);
}

void writeIndexCache(const PackageIndex* index, const std::string& folder) {
    std::string text = index != nullptr ? index->topNode().toJson() : std::string("null");
    std::error_code ignored;
    fs::create_directories(platform::pathFromUtf8(folder), ignored);  // when this fails, the write below says why
    replaceFileAtomic(platform::pathFromUtf8(folder) / "index.cache", text);
}

}  // namespace varn
