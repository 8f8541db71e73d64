#include "tests/support/PackageBuilder.hpp"

#include "tests/support/Process.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Platform.hpp"

#include <fmt/format.h>
#include <zip.h>

namespace varn::test {

namespace {

[[noreturn]] void fail(zip_t* archive, const std::filesystem::path& path) {
    std::string message = zip_strerror(archive);
    zip_discard(archive);
    throw Error("cannot write package: " + message, platform::shownPath(path));
}

// 2001-02-03 04:05:06 local time; any fixed date keeps the archives' bytes the same run after run.
constexpr time_t fixedDate = 981173106;

}  // namespace

void writePackage(const std::filesystem::path& path, const std::vector<PackageEntry>& entries) {
    if (entries.empty()) {
        // libzip writes no file for an archive without entries: the end record alone is one.
        writeFileAtomic(path, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
        return;
    }
    int error = 0;
    zip_t* archive = zip_open(varn::platform::utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw Error("cannot create package (libzip error " + std::to_string(error) + ")", platform::shownPath(path));
    }
    for (const PackageEntry& entry : entries) {
        zip_flags_t encoding = entry.rawName ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_UTF_8;
        zip_int64_t index;
        if (!entry.name.empty() && entry.name.back() == '/') {
            index = zip_dir_add(archive, entry.name.c_str(), encoding);
        } else {
            // The content stays alive in `entries` until zip_close copies it out.
            zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            if (source == nullptr) {
                fail(archive, path);
            }
            index = zip_file_add(archive, entry.name.c_str(), source, encoding);
            if (index < 0) {
                zip_source_free(source);
                fail(archive, path);
            }
            zip_int32_t method = entry.bzip2 ? ZIP_CM_BZIP2 : entry.compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
            if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0) < 0) {
                fail(archive, path);
            }
        }
        if (index < 0 || zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), fixedDate, 0) < 0) {
            fail(archive, path);
        }
    }
    if (zip_close(archive) < 0) {
        fail(archive, path);
    }
}

std::string packageBytes(const std::vector<PackageEntry>& entries) {
    TempDir dir;
    std::filesystem::path file = dir.path() / "p.pkg";
    writePackage(file, entries);
    Bytes bytes = readFile(file);
    return std::string(asText(bytes));
}

Installation::Installation(std::filesystem::path root) : root_(std::move(root)) {
    std::filesystem::create_directories(packagesDir());
}

Installation& Installation::package(const std::string& fileName, const std::vector<PackageEntry>& entries) {
    writePackage(packagesDir() / platform::pathFromUtf8(fileName), entries);
    return *this;
}

Installation& Installation::loose(const std::string& path, const std::string& content) {
    std::filesystem::path file = root_ / "res" / platform::pathFromUtf8(path);
    std::filesystem::create_directories(file.parent_path());
    writeFileAtomic(file, content);
    return *this;
}

void writeLargeInstallation(const std::filesystem::path& root, int packages, int entriesPerPackage) {
    Installation installation(root);
    for (int p = 0; p < packages; ++p) {
        std::string name = fmt::format("part_{:03}.pkg", p);
        if (std::filesystem::exists(installation.packagesDir() / platform::pathFromUtf8(name))) {
            continue;
        }
        std::vector<PackageEntry> entries;
        entries.reserve(static_cast<std::size_t>(entriesPerPackage));
        entries.push_back({fmt::format("Content/Area_{:03}/", p), {}});
        entries.push_back({fmt::format("readme_{:03}.txt", p), "read me", false});
        for (int i = 2; i < entriesPerPackage; ++i) {
            // 40 folders of 25 sub-folders per package; files spread over them like a real installation's.
            entries.push_back({fmt::format("Content/Area_{:03}/Group_{:02}/Set_{:02}/Object_{:06}.model", p, i % 40,
                                           (i / 40) % 25, i),
                               fmt::format("object {}", i), false});
        }
        // Written under a temporary name first so an interrupted run leaves no half package behind.
        std::filesystem::path temp =
            installation.packagesDir() / platform::pathFromUtf8(fmt::format("writing_{:03}.tmp", p));
        writePackage(temp, entries);
        std::filesystem::rename(temp, installation.packagesDir() / platform::pathFromUtf8(name));
    }
}

}  // namespace varn::test

namespace varn::test {

namespace {

std::uint64_t inverse(std::uint64_t odd) {
    std::uint64_t x = odd;  // Newton's steps double the correct low bits each time
    for (int i = 0; i < 6; ++i) {
        x *= 2 - odd * x;
    }
    return x;
}

}  // namespace

std::vector<std::string> collidingNames(std::size_t count) {
    // The unkeyed hash of an 8-byte name in folder 1 was fmix64(xorshift31((h0 ^ word) * k)), cut to 32 bits.
    // Every step can be undone, so a word is found for any chosen hash: fix the low 32 bits, draw the high ones,
    // and keep the words whose bytes make a name (no NUL, no "/", no upper-case letter, ASCII).
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
    constexpr std::uint64_t c1 = 0xff51afd7ed558ccdull;
    constexpr std::uint64_t c2 = 0xc4ceb9fe1a85ec53ull;
    const std::uint64_t h0 = (std::uint64_t{2} * k) ^ 8;
    const std::uint64_t kInv = inverse(k), c1Inv = inverse(c1), c2Inv = inverse(c2);
    std::vector<std::string> names;
    names.reserve(count);
    // Counting through the high bits gives each try its own word: no name comes twice.
    for (std::uint64_t high = 1; names.size() < count; ++high) {
        std::uint64_t x = (high << 32) | 0x5EED5EEDu;
        x ^= x >> 33;
        x *= c2Inv;
        x ^= x >> 33;
        x *= c1Inv;
        x ^= x >> 33;
        x = x ^ (x >> 31) ^ (x >> 62);
        std::uint64_t word = (x * kInv) ^ h0;
        std::string name(8, '\0');
        bool usable = true;
        for (int i = 0; i < 8 && usable; ++i) {
            auto byte = static_cast<unsigned char>(word >> (8 * i));
            usable = byte != 0 && byte < 0x80 && byte != '/' && !(byte >= 'A' && byte <= 'Z');
            name[static_cast<std::size_t>(i)] = static_cast<char>(byte);
        }
        if (usable) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

}  // namespace varn::test
