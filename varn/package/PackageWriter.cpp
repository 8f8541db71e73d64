#include "varn/package/PackageWriter.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Platform.hpp"
#include "varn/core/Utf8.hpp"
#include "varn/package/ResourcePath.hpp"

#include <fmt/format.h>
#include <zip.h>
#include <algorithm>
#include <memory>

namespace varn {

namespace {

namespace fs = std::filesystem;

struct Entry {
    std::string name;
    fs::path file;
};

Diagnostics& sink(const PackageWriteOptions& options) {
    return options.diagnostics != nullptr ? *options.diagnostics : Diagnostics::standard();
}

// The entry name of a file below base: its relative path with "/" between the steps, checked to stay below res/.
std::string entryName(const fs::path& file, const fs::path& base, const PackageWriteOptions& options) {
    fs::path relative = fs::absolute(file).lexically_normal().lexically_relative(fs::absolute(base).lexically_normal());
    std::string name = platform::genericUtf8(relative);
    std::optional<std::string> normal = normaliseResourcePath(name);
    if (relative.empty() || name.starts_with("..") || !normal || *normal != name) {
        throw Error(ErrorKind::invalid, fmt::format("not below the folder {}", platform::shownPath(base)),
                    platform::shownPath(file));
    }
    if (!isValidUtf8(name)) {
        throw Error(ErrorKind::invalid, "the name is not UTF-8, which package entry names are",
                    escapeControls(platform::shownPath(file)));
    }
    // A reader that takes "\\" for a separator would climb out with "a\\..\\..\\x"; control characters are
    // no part of a resource's name.
    if (std::any_of(name.begin(), name.end(), [](char c) {
            return c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        })) {
        throw Error(ErrorKind::invalid, "a backslash or a control character in the name, which no entry may hold",
                    escapeControls(platform::shownPath(file)));
    }
    if (options.lowerCase) {
        asciiLowerInPlace(name);
    }
    return name;
}

// Why a regular file that a walk below base meets is left out, or nothing: a file with other names (hard links)
// may be reached from outside the folder, and one on another file system lies below a mount point, not in it.
const char* leaves(const fs::path& file, std::uint64_t device) {
    platform::Status status = platform::status(file);
    if (status.links > 1) {
        return "a file with more than one name (hard links, which may lie outside the folder), left out of the package";
    }
    if (status.device != device) {
        return "on another file system than the folder, left out of the package";
    }
    return nullptr;
}

void collect(const fs::path& path, const fs::path& base, const PackageWriteOptions& options,
             std::vector<Entry>& out) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    if (ec) {
        throw Error(ErrorKind::io, ec.message(), platform::shownPath(path));
    }
    std::uint64_t device = platform::status(base).device;
    auto take = [&](const fs::path& file) {
        if (const char* why = leaves(file, device)) {
            sink(options).warning(why, escapeControls(platform::shownPath(file)));
        } else {
            out.push_back({entryName(file, base, options), file});
        }
    };
    if (fs::is_regular_file(status)) {
        take(path);
        return;
    }
    if (!fs::is_directory(status)) {
        sink(options).warning(fs::is_symlink(status) ? "a symbolic link, left out of the package"
                                                     : "not a regular file, left out of the package",
                              platform::shownPath(path));
        return;
    }
    fs::recursive_directory_iterator it(path, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        fs::file_status entry = it->symlink_status(ec);
        if (ec) {
            break;
        }
        if (fs::is_regular_file(entry)) {
            take(it->path());
        } else if (fs::is_directory(entry) && platform::status(it->path()).device != device) {
            sink(options).warning("a mount point: another file system, left out of the package",
                                  escapeControls(platform::shownPath(it->path())));
            it.disable_recursion_pending();
        } else if (!fs::is_directory(entry)) {
            sink(options).warning(fs::is_symlink(entry) ? "a symbolic link, left out of the package"
                                                        : "not a regular file, left out of the package",
                                  platform::shownPath(it->path()));
        }
    }
    if (ec) {
        throw Error(ErrorKind::io, ec.message(), platform::shownPath(path));
    }
}

// The package itself is never one of its entries (a folder packed into itself).
void leaveOut(std::vector<Entry>& entries, const fs::path& package) {
    std::error_code ec;
    // Resolves links and differing spellings so that two paths to one file compare equal, and
    // accepts a package that does not exist yet.
    fs::path self = fs::weakly_canonical(package, ec);
    std::erase_if(entries, [&](const Entry& e) {
        std::error_code ec2;
        return !ec && fs::weakly_canonical(e.file, ec2) == self;
    });
}

// Sorted by name; two files whose names meet (once lower-cased) are an error: the index would keep only one.
void sortEntries(std::vector<Entry>& entries) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (asciiLower(entries[i].name) == asciiLower(entries[i - 1].name)) {
            throw Error(
                ErrorKind::invalid,
                fmt::format("{} and {} would be the same package entry '{}'", platform::shownPath(entries[i - 1].file),
                            platform::shownPath(entries[i].file), asciiLower(entries[i].name)));
        }
    }
}

// Takes effect when an exception leaves the archive unclosed: pending changes are dropped and
// nothing is written.
struct ArchiveCloser {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

Archive openArchive(const fs::path& package, int flags) {
    int code = 0;
    Archive archive(zip_open(platform::utf8(package).c_str(), flags, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw Error(
            code == ZIP_ER_OPEN || code == ZIP_ER_READ || code == ZIP_ER_WRITE ? ErrorKind::io : ErrorKind::invalid,
            message, platform::shownPath(package));
    }
    return archive;
}

[[noreturn]] void fail(zip_t* archive, const fs::path& package) {
    throw Error(ErrorKind::io, zip_strerror(archive), platform::shownPath(package));
}

void put(zip_t* archive, const Entry& entry, const fs::path& package) {
    zip_source_t* source = zip_source_file(archive, platform::utf8(entry.file).c_str(), 0, -1);
    if (source == nullptr) {
        throw Error(ErrorKind::io, zip_strerror(archive), platform::shownPath(entry.file));
    }
    zip_int64_t at = zip_name_locate(archive, entry.name.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_UTF_8);
    if (at >= 0) {
        if (zip_file_replace(archive, static_cast<zip_uint64_t>(at), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            fail(archive, package);
        }
        // The entry takes the name of the file that replaces it (its letter case may differ).
        const char* old = zip_get_name(archive, static_cast<zip_uint64_t>(at), ZIP_FL_ENC_GUESS);
        if ((old == nullptr || entry.name != old) &&
            zip_file_rename(archive, static_cast<zip_uint64_t>(at), entry.name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
            fail(archive, package);
        }
    } else {
        at = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (at < 0) {
            zip_source_free(source);
            fail(archive, package);
        }
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(at), ZIP_CM_DEFLATE, 0) < 0) {
        fail(archive, package);
    }
}

// libzip writes the archive to a temporary file beside it and renames that over the package on close.
void close(Archive archive, const fs::path& package) {
    // A failed zip_close() leaves the archive open, so its message can be read and the unique_ptr
    // then discards it. After success it is already freed, and release() prevents a second free.
    if (zip_close(archive.get()) < 0) {
        fail(archive.get(), package);
    }
    archive.release();
}

}  // namespace

void createPackage(const fs::path& folder, const fs::path& package, const PackageWriteOptions& options) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        throw Error(ErrorKind::io, "not a folder", platform::shownPath(folder));
    }
    std::vector<Entry> entries;
    collect(folder, folder, options, entries);
    leaveOut(entries, package);
    sortEntries(entries);
    if (entries.empty()) {
        // libzip removes an archive left without entries; an empty package is the end record alone.
        std::string end(22, '\0');
        end.replace(0, 4, "PK\x05\x06");
        writeFileAtomic(package, end);
        return;
    }
    Archive archive = openArchive(package, ZIP_CREATE | ZIP_TRUNCATE);
    for (const Entry& entry : entries) {
        put(archive.get(), entry, package);
    }
    close(std::move(archive), package);
}

std::vector<std::string> addToPackage(const fs::path& named, const std::vector<fs::path>& paths,
                                      const fs::path& base, const PackageWriteOptions& options) {
    // A package reached through a symbolic link is updated where the link leads; the link stays.
    std::error_code ec;
    fs::path package = named;
    if (fs::is_symlink(fs::symlink_status(named, ec))) {
        package = fs::weakly_canonical(named, ec);
        if (ec) {
            throw Error(ErrorKind::io, ec.message(), platform::shownPath(named));
        }
    }
    std::vector<Entry> entries;
    for (const fs::path& path : paths) {
        collect(path, base, options, entries);
    }
    leaveOut(entries, package);
    sortEntries(entries);
    std::vector<std::string> names;
    if (entries.empty()) {
        return names;
    }
    Archive archive = openArchive(package, ZIP_CREATE);
    for (const Entry& entry : entries) {
        put(archive.get(), entry, package);
        names.push_back(entry.name);
    }
    close(std::move(archive), package);
    return names;
}

}  // namespace varn
