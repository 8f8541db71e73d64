/*
 * Builds one index from lower-case paths to the package or loose file that holds them, then serves
 * reads from it. The constructor fills the index from the packages first, through the cached index
 * or by listing them, and adds loose files last so that they replace packaged copies. Paths map to
 * holder numbers, and many paths can share one package holder. After construction the index stays
 * fixed; a package is opened for reading when its first file is asked for.
 */
#include "GameFiles.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/OrderedMap.hpp"
#include "varn/package/PackageReader.hpp"
#include "varn/package/ZipArchive.hpp"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace varn::tool {

// Splits at either slash and keeps a stack of components: "./a/../B.dds" drops ".", pushes "a",
// pops it at ".." and ends as "b.dds".
std::optional<std::string> safeResourcePath(std::string_view path) {
    std::vector<std::string> parts;
    std::string part;
    auto endPart = [&]() {
        if (part == "..") {
            // A ".." with nothing left to pop would climb above res/, so the whole path is
            // refused, even if later parts would lead back.
            if (parts.empty()) {
                return false;
            }
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(asciiLower(part));
        }
        part.clear();
        return true;
    };
    if (path.empty() || path[0] == '/' || path[0] == '\\') {
        return std::nullopt;
    }
    for (char c : path) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == ':') {
            // ':' would make a drive or a stream name on some systems.
            return std::nullopt;
        }
        if (c == '/' || c == '\\') {
            if (!endPart()) {
                return std::nullopt;
            }
        } else {
            part += c;
        }
    }
    // The last component has no separator after it, so it is closed here. A path such as "a/.."
    // leaves no component and is refused, since it names no file.
    if (!endPart() || parts.empty()) {
        return std::nullopt;
    }
    std::string out;
    for (const std::string& p : parts) {
        out += out.empty() ? p : "/" + p;
    }
    return out;
}

// One package or one loose file. The once_flag can be neither copied nor moved, so holders are
// built in place in a deque, which does not relocate them as it grows.
struct GameFiles::Holder {
    std::string path;
    bool loose = false;
    std::optional<std::filesystem::file_time_type> modified;
    // A package's entry list is read on the first read from it, by one thread, and then only looked up.
    std::once_flag opened;
    std::unique_ptr<ZipArchive> archive;
    std::unordered_map<std::string, std::size_t, hashing::TextHash, std::equal_to<>>
        entries;  // lower-case name -> entry number (the first one)
    std::string error;
};

GameFiles::GameFiles(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& cache,
                     std::uint64_t maxEntrySize)
    : maxEntrySize_(maxEntrySize) {
    // The cache keeps package paths; made from the canonical folder, they stay right from any working folder.
    std::error_code ec;
    std::filesystem::path game = std::filesystem::weakly_canonical(folder, ec);
    if (ec) {
        game = folder;
    }
    std::filesystem::path packages = game / "res" / "packages";
    if (std::filesystem::is_directory(packages, ec)) {
        // The scan runs when there is no cache folder or the cached index could not be loaded.
        if (!cache || !loadCachedIndex(game, *cache)) {
            PackageReader reader(game.string());
            reader.loadPackageList();
            scanPackages(*reader.packages);
        }
    }
    // Must come after the packages: loose files overwrite index entries, whereas packages only add
    // absent ones.
    addLooseFiles(game / "res");
}

GameFiles::~GameFiles() = default;

// Gives the number of the holder for a path on disk, creating it on first use. The number offered
// to the map is the deque's size before it grows, which is the index the new holder then gets.
std::size_t GameFiles::holderFor(const std::string& path, bool loose) {
    auto [at, added] = holderNumbers_.try_emplace(path, holders_.size());
    if (added) {
        Holder& holder = holders_.emplace_back();
        holder.path = path;
        holder.loose = loose;
        std::error_code ec;
        auto time = std::filesystem::last_write_time(path, ec);
        // A time that cannot be read stays absent; the holder is still usable.
        if (!ec) {
            holder.modified = time;
        }
    }
    return at->second;
}

void GameFiles::scanPackages(const std::vector<std::pair<std::string, std::string>>& packages) {
    for (const auto& [name, path] : packages) {
        try {
            ZipArchive archive(path);
            // Asked for only after the archive has opened, so a package that fails to open gets no
            // holder.
            std::size_t holder = holderFor(path, false);
            for (std::size_t i = 0; i < archive.size(); ++i) {
                std::string_view entry = archive.name(i);
                // A name ending in "/" is a directory entry and holds no file.
                if (!entry.empty() && entry.back() != '/') {
                    // The package listed first keeps an entry that several hold.
                    files_.try_emplace(asciiLower(entry), holder);
                }
            }
        } catch (const std::exception& e) {
            problems_.push_back({path, e.what()});
        }
    }
}

// Returns false before anything is added to the index, so the scan that follows starts from an
// empty one.
bool GameFiles::loadCachedIndex(const std::filesystem::path& game, const std::filesystem::path& cache) {
    std::error_code ec;
    std::filesystem::create_directories(cache, ec);
    PackageReader reader(game.string(), cache.string());
    try {
        reader.loadIndex();
    } catch (const Error&) {
        // A package that is not an archive ends the index; the scan below reports it and goes on.
        return false;
    }
    // Top-level package entries sit under the empty folder key; an empty file key marks a directory entry.
    auto walk = [&](auto& self, const IndexNode& folder, const std::string& prefix) -> void {
        for (IndexItem item : folder) {
            // An empty key at the top keeps the path empty, and no "/" is added for it below. Keys
            // "" then "a.txt" give "a.txt", and "gui" then "x.dds" give "gui/x.dds".
            std::string path = prefix.empty() && item.key.empty() ? std::string() : prefix + std::string(item.key);
            if (item.value.isFolder()) {
                self(self, item.value, path.empty() ? path : path + "/");
            } else if (!item.key.empty()) {
                files_.try_emplace(path, holderFor(item.value.package(), false));
            }
        }
    };
    walk(walk, reader.index->topNode(), "");
    return true;
}

// Walks res/ on disk without throwing: a missing folder, or an error while advancing, ends the
// loop and keeps what was found so far.
void GameFiles::addLooseFiles(const std::filesystem::path& res) {
    std::map<std::string, std::string> spelt;  // lower-case path -> the first spelling met
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(res, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Only the "packages" entry directly below res/ is left out, as its contents were indexed
        // as archives. A folder of that name deeper down is walked like others.
        if (it.depth() == 0 && it->path().filename() == "packages") {
            it.disable_recursion_pending();
            continue;
        }
        // Kept apart from ec, which ends the loop: a file whose type cannot be read is skipped and
        // the walk goes on.
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) {
            continue;
        }
        std::string relative = it->path().lexically_relative(res).generic_string();
        std::string lower = asciiLower(relative);
        auto first = spelt.try_emplace(lower, relative).first;
        // With "Gui/A.dds" and "gui/a.dds" on disk, the first one met is kept in spelt and the
        // second makes the pair. A third spelling leaves that pair as it is.
        if (first->second != relative) {
            twins_.try_emplace(lower, first->second, relative);
        }
        // Replaces a packaged holder, and also that of an earlier loose twin, so the last spelling
        // met is the one read.
        files_.insert_or_assign(std::move(lower), holderFor(it->path().string(), true));
    }
}

std::optional<std::pair<std::string, std::string>> GameFiles::twin(std::string_view path) const {
    auto at = twins_.find(path);
    return at == twins_.end() ? std::nullopt : std::optional(at->second);
}

std::vector<std::string> GameFiles::paths() const {
    std::vector<std::string> out;
    out.reserve(files_.size());
    for (const auto& entry : files_) {
        out.push_back(entry.first);
    }
    return out;
}

// Absent for an unknown path and also for a holder whose time could not be read.
std::optional<std::filesystem::file_time_type> GameFiles::modified(std::string_view path) const {
    auto at = files_.find(path);
    return at == files_.end() ? std::nullopt : holders_[at->second].modified;
}

// The path is matched exactly, so it must already be lower case with "/" separators, as
// safeResourcePath returns it.
Bytes GameFiles::read(std::string_view path) const {
    auto at = files_.find(path);
    if (at == files_.end()) {
        throw Error("Failed to find file '" + std::string(path) + "'");
    }
    // The holders are never moved or removed once the constructor is done; only a package's entry list is filled
    // in later, once, under its flag.
    Holder& holder = holders_[at->second];
    if (holder.loose) {
        return readFile(holder.path);
    }
    // Threads that arrive during the first opening wait for it. The exception is caught inside, so
    // the call counts as done: a package that failed to open is not tried again, and later reads
    // throw the stored message.
    std::call_once(holder.opened, [&holder] {
        try {
            holder.archive = std::make_unique<ZipArchive>(holder.path);
            for (std::size_t i = 0; i < holder.archive->size(); ++i) {
                // When names differ only in letter case, the first entry keeps the key.
                holder.entries.try_emplace(asciiLower(holder.archive->name(i)), i);
            }
        } catch (const std::exception& e) {
            holder.error = e.what();
        }
    });
    if (!holder.archive) {
        throw Error(holder.error);
    }
    // The index was built earlier than this entry list, so a path known to the index is still
    // checked here.
    auto entry = holder.entries.find(std::string(path));
    if (entry == holder.entries.end()) {
        throw Error("Failed to find open '" + std::string(path) + "'");
    }
    return holder.archive->read(entry->second, maxEntrySize_);
}

}  // namespace varn::tool
