// What `varn view` shows: the files of an installation (through varn::Packages, so nothing outside res/ is ever
// read) or the files named on the command line. Folders are listed one at a time, so an installation of 100,000
// entries answers its first listing at once. Every operation may run on several threads.
#pragma once

#include "varn/core/Bytes.hpp"
#include "varn/package/Packages.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::view {

struct FolderEntry {
    std::string name;
    bool folder = false;
    std::uint64_t size = 0;  // files only
};

class ViewFiles {
public:
    virtual ~ViewFiles() = default;
    // What the page calls the whole (the installation folder, or "3 files").
    virtual std::string title() const = 0;
    // What could not be opened (a package that is not a zip archive), one line each.
    virtual std::vector<std::string> problems() const { return {}; }
    // The folders, then the files, directly inside folder ("" for the top), each run sorted by name. An Error of
    // kind notFound naming the folder when there is no such folder.
    virtual std::vector<FolderEntry> children(std::string_view folder) const = 0;
    // Every file with its size, in no particular order.
    virtual void eachFile(const std::function<void(std::string_view path, std::uint64_t size)>& visit) const = 0;
    // When the file (or what holds it) last changed, in nanoseconds since 1970; absent when there is no such file.
    virtual std::optional<std::int64_t> mtime(std::string_view path) const = 0;
    // How many bytes read() would give (what the archive claims for a packaged file); 0 when there is no such file.
    virtual std::uint64_t size(std::string_view path) const = 0;
    // The file's bytes; an Error naming it when it cannot be read, of kind notFound when there is no such file.
    virtual Bytes read(std::string_view path) const = 0;
    // The installation handle, for what reads further files itself (a map scene's trees); null for named files.
    virtual const Packages* packages() const { return nullptr; }
};

// The installation at game, its index loaded or built as `varn pkg` does (cache in cacheFolder when given).
std::unique_ptr<ViewFiles> installationFiles(const std::filesystem::path& game, const PackageOptions& options);

// The files named on the command line, each by its file name at the top, together with the visual description
// beside each primitives file (read with its model, not listed), the textures below a named model's folder, and
// the levels of a named .model with their files and textures below the top of its resources (as convert finds
// them). Nothing else is ever read.
std::unique_ptr<ViewFiles> commandLineFiles(const std::vector<std::filesystem::path>& files);

// The path checked as a request may give it: "" or steps joined by "/", none of them empty, "." or "..", and no
// control character or backslash. Absent when it is not such a path.
std::optional<std::string> requestPath(std::string_view path);

}  // namespace varn::view
