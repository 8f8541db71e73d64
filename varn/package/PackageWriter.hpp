// Package archives written: the files below a folder into a zip archive the package index reads, and files added
// to an archive. Entry names are the files' paths below the folder given, joined by "/", lower-cased as the index
// stores them (unless asked not to), in sorted order, deflated; a name that would climb out of res/ or is not
// UTF-8 is refused. The archive appears whole or not at all.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace varn {

class Diagnostics;

struct PackageWriteOptions {
    // Entry names in lower case, as the package index stores them; off: as the files are named.
    bool lowerCase = true;
    // Warnings (what was left out: links, devices, sockets) go here; null: Diagnostics::standard().
    Diagnostics* diagnostics = nullptr;
};

// Writes `package` holding every regular file below `folder`, named by its path relative to `folder`. Symbolic
// links are left out with a warning. An empty folder gives an empty archive.
void createPackage(const std::filesystem::path& folder, const std::filesystem::path& package,
                   const PackageWriteOptions& options = {});

// Adds files to `package` (made when missing), each named by its path relative to `base`; a folder adds every
// regular file below it. An entry of the same name (letter case aside) is replaced. Returns the names added.
std::vector<std::string> addToPackage(const std::filesystem::path& package,
                                      const std::vector<std::filesystem::path>& paths,
                                      const std::filesystem::path& base, const PackageWriteOptions& options = {});

}  // namespace varn
