// The folder a batch run writes into. Every output path of the run is claimed, by the resource it comes from,
// before the first file is written, so two resources that would land on one file are found and reported instead of
// one silently replacing the other. Folders below it are made and entered without following a symbolic link, so
// nothing lands outside it whatever was planted there. Each output may carry a stamp: a small hidden file beside it
// that records what made it (the tool's version and options), so a later run can tell an output made another way.
#pragma once

#include "varn/core/Platform.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace varn {

class OutputFolder {
public:
    explicit OutputFolder(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }

    // Claims path (relative to the root, "/" between names) for owner; letter case is ignored, since many file
    // systems ignore it. Returns the owner that claimed it before, when that is another one. Safe on many threads.
    std::optional<std::string> claim(std::string_view path, std::string_view owner);

    // The folders of path (relative to the root) made where missing; a symbolic link or a file on the way, or a
    // symbolic link at path itself, is an Error naming it, and nothing is made past it.
    void prepare(std::string_view path) const;

    // The stamp file of an output: ".NAME.stamp" beside it.
    static std::filesystem::path stampOf(const std::filesystem::path& output);
    // True when output's stamp holds exactly made.
    static bool stamped(const std::filesystem::path& output, std::string_view made);
    // Writes made as output's stamp (atomically).
    static void stamp(const std::filesystem::path& output, std::string_view made);

private:
    std::filesystem::path root_;
    mutable std::once_flag opened_;
    mutable platform::Handle rootFolder_;  // the root, open from the first prepare on
    std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> claims_;  // lower-cased path -> owner
};

}  // namespace varn
