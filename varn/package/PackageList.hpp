// The packages of an installation and the path index built from their entries. Paths in the index are lower-cased
// (ASCII letters only), so lookups ignore letter case; entry names never choose where files go, and an entry whose
// name climbs out of res/ or nests too deeply is left out with a warning.
#pragma once

#include "varn/core/Diagnostics.hpp"
#include "varn/package/PackageIndex.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varn {

// Package file name and package path, in listing order.
using PackageList = std::vector<std::pair<std::string, std::string>>;

// The regular files of <game>/res/packages/ whose name holds ".pkg" (case-sensitive), sorted by name. An Error of
// kind io when the folder cannot be listed.
PackageList listPackages(const std::string& game);

struct PackageIndexing {
    // The installation's root folder; the warning about an entry in several packages names the winner below it.
    std::optional<std::string> game;
    // Where warnings go; null: Diagnostics::standard().
    Diagnostics* diagnostics = nullptr;
    // A package that cannot be read is handed to broken (its path and the error) and left out; empty: the error
    // ends the indexing.
    std::function<void(const std::string& package, const std::exception& error)> broken;
};

// Adds every entry of packages to index, in order: of two entries with one path, the first package's wins.
void indexPackages(PackageIndex& index, const PackageList& packages, const PackageIndexing& how = {});

// The package path of a file or the map of a folder; absent when any step of the path is missing.
std::optional<IndexNode> findInIndex(const PackageIndex& index, std::string_view path);

// Writes the index (JSON null for none) to <folder>/index.cache atomically, creating the folder.
void writeIndexCache(const PackageIndex* index, const std::string& folder);

}  // namespace varn
