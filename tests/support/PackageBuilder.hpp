// Writes game installations for tests, fuzz seeds and benchmarks: zip packages under res/packages/ (through
// libzip) and loose files under res/.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace varn::test {

// One entry of a package. A name ending in "/" is a directory entry (its content is ignored).
struct PackageEntry {
    std::string name;
    std::string content;
    bool compress = true;
    // Store the name's bytes without the UTF-8 flag (as old tools wrote code page 437 names).
    bool rawName = false;
    // Compress with bzip2 instead of deflate (a method varn leaves to libzip).
    bool bzip2 = false;
};

// Writes a zip archive holding `entries` in the given order (fixed dates, so the bytes are reproducible).
void writePackage(const std::filesystem::path& path, const std::vector<PackageEntry>& entries);
// The bytes of such an archive.
std::string packageBytes(const std::vector<PackageEntry>& entries);

// An installation folder: root/res/packages/ with packages, and loose files below root/res/.
class Installation {
public:
    // Creates root/res/packages/ (and root) when missing.
    explicit Installation(std::filesystem::path root);

    Installation& package(const std::string& fileName, const std::vector<PackageEntry>& entries);
    // A file at root/res/<path>, with its folders.
    Installation& loose(const std::string& path, const std::string& content);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path packagesDir() const { return root_ / "res" / "packages"; }

private:
    std::filesystem::path root_;
};

// A large installation for benchmarks: `packages` packages of `entriesPerPackage` entries each, in nested
// folders of mixed letter case, with a few directory entries and top-level files. Skipped when root already
// holds that many packages (so the slow generation runs once).
void writeLargeInstallation(const std::filesystem::path& root, int packages, int entriesPerPackage);

// `count` top-level file names of 8 bytes that all shared one hash under the unkeyed hash the package index
// used before its hash was seeded: indexing them then took time in the square of their number. Benchmark input
// and fuzz seeds; some hold control characters.
std::vector<std::string> collidingNames(std::size_t count);

}  // namespace varn::test
