#include "ViewFiles.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/FileLookup.hpp"
#include "varn/core/Platform.hpp"
#include "varn/varn.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <map>

namespace fs = std::filesystem;

namespace varn::view {

// Cuts the path at its slashes and gives back an unchanged copy when every step passes.
// "maps/a.dds" passes as "maps" and "a.dds"; "/a", "a//b" and "a/" each yield an empty step and
// are refused. An accepted path is therefore relative, and none of its steps climbs out of a
// folder it is joined to.
std::optional<std::string> requestPath(std::string_view path) {
    if (path.empty()) {
        return std::string();
    }
    std::size_t start = 0;
    while (true) {
        std::size_t end = path.find('/', start);
        std::string_view step = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (step.empty() || step == "." || step == "..") {
            return std::nullopt;
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    for (char ch : path) {
        // Where char is signed, the bytes of UTF-8 letters are negative and would count as below
        // 0x20 without this cast.
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || ch == '\\') {
            return std::nullopt;
        }
    }
    return std::string(path);
}

namespace {

// Within each group names compare byte by byte, so "Z" comes before "a".
void sortEntries(std::vector<FolderEntry>& entries) {
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        return a.folder != b.folder ? a.folder : a.name < b.name;
    });
}

class InstallationFiles final : public ViewFiles {
public:
    InstallationFiles(const fs::path& game, const PackageOptions& options) : packages_(game, options) {}

    std::string title() const override { return platform::utf8(packages_.game()); }

    std::vector<std::string> problems() const override {
        std::vector<std::string> out;
        for (const PackageProblem& problem : packages_.problems()) {
            out.push_back(fmt::format("{}: {}", problem.file, problem.message));
        }
        return out;
    }

    std::vector<FolderEntry> children(std::string_view folder) const override {
        std::vector<FolderEntry> out;
        for (std::string& name : packages_.folders(folder)) {
            out.push_back({std::move(name), true, 0});
        }
        for (const PackageFile& file : packages_.list(folder, false)) {
            std::string_view name = file.path;
            std::size_t slash = name.rfind('/');
            // Keeps what follows the last slash: in "maps/a.dds" it is at 4, so the name is
            // "a.dds". A path without a slash is kept whole.
            out.push_back({std::string(name.substr(slash == std::string_view::npos ? 0 : slash + 1)), false, file.size});
        }
        sortEntries(out);
        return out;
    }

    void eachFile(const std::function<void(std::string_view, std::uint64_t)>& visit) const override {
        packages_.walk("", [&](const PackageFile& file) { visit(file.path, file.size); });
    }

    std::optional<std::int64_t> mtime(std::string_view path) const override {
        std::optional<PackageFile> file = packages_.find(path);
        if (!file) {
            return std::nullopt;
        }
        return file->mtime;
    }

    std::uint64_t size(std::string_view path) const override {
        std::optional<PackageFile> file = packages_.find(path);
        return file ? file->size : 0;
    }

    Bytes read(std::string_view path) const override { return packages_.read(path); }

    const Packages* packages() const override { return &packages_; }

private:
    Packages packages_;
};

class CommandLineFiles final : public ViewFiles {
public:
    explicit CommandLineFiles(const std::vector<fs::path>& files) {
        for (const fs::path& file : files) {
            std::error_code ec;
            if (!fs::is_regular_file(file, ec)) {
                throw Error(ErrorKind::io, "not a file", platform::shownPath(file));
            }
            std::string name = platform::utf8(file.filename());
            if (!requestPath(name) || files_.contains(name)) {
                throw Error(ErrorKind::io, "two files of one name, or a name the page cannot show",
                            platform::shownPath(file));
            }
            files_[name] = {file, true};
            std::string lower = asciiLower(name);
            if (lower.ends_with(".primitives") || lower.ends_with(".primitives_processed")) {
                // Asked for by the name the model pairs with, read from the file that is there in any case.
                fs::path visual = platform::pathFromUtf8(findVisualFile(platform::utf8(file)));
                files_.try_emplace(platform::utf8(visualPathFor(platform::pathFromUtf8(name))), Listed{visual, false});
                fs::path folder = fs::absolute(file, ec).parent_path();
                if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) {
                    folders_.push_back(folder);
                }
            } else if (isModelFilePath(lower)) {
                // Its levels and their files are resources below the top that its own visual path shows.
                fs::path root = ModelFolder(file, readModelFile(file)).root();
                if (std::find(roots_.begin(), roots_.end(), root) == roots_.end()) {
                    roots_.push_back(root);
                }
            }
        }
    }

    std::string title() const override {
        std::size_t listed = std::count_if(files_.begin(), files_.end(), [](const auto& f) { return f.second.listed; });
        return fmt::format("{} file{}", listed, listed == 1 ? "" : "s");
    }

    std::vector<FolderEntry> children(std::string_view folder) const override {
        if (!folder.empty()) {
            throw Error(ErrorKind::notFound, fmt::format("no folder '{}'", folder));
        }
        std::vector<FolderEntry> out;
        for (const auto& [name, file] : files_) {
            if (file.listed) {
                std::error_code ec;
                std::uintmax_t size = fs::file_size(file.path, ec);
                out.push_back({name, false, ec ? 0 : static_cast<std::uint64_t>(size)});
            }
        }
        sortEntries(out);
        return out;
    }

    void eachFile(const std::function<void(std::string_view, std::uint64_t)>& visit) const override {
        for (const FolderEntry& entry : children("")) {
            visit(entry.name, entry.size);
        }
    }

    std::optional<std::int64_t> mtime(std::string_view path) const override {
        std::optional<fs::path> found = locate(path);
        if (!found) {
            return std::nullopt;
        }
        platform::Status status = platform::status(*found);
        if (status.kind == platform::Kind::missing) {
            return std::nullopt;
        }
        return status.mtime;
    }

    std::uint64_t size(std::string_view path) const override {
        std::optional<fs::path> found = locate(path);
        std::error_code ec;
        std::uintmax_t bytes = !found ? 0 : fs::file_size(*found, ec);
        return ec ? 0 : static_cast<std::uint64_t>(bytes);
    }

    Bytes read(std::string_view path) const override {
        std::optional<fs::path> found = locate(path);
        if (!found) {
            throw Error(ErrorKind::notFound, fmt::format("Failed to find file '{}'", path));
        }
        return readFile(*found);
    }

private:
    // A file named on the command line (or its visual), else a texture below the folder of a model named there,
    // as convert finds it.
    std::optional<fs::path> locate(std::string_view path) const {
        if (auto found = files_.find(path); found != files_.end()) {
            return found->second.path;
        }
        std::string lower = asciiLower(path);
        ResourceKind kind = resourceKindOf(path);
        bool texture = kind == ResourceKind::texture;
        for (const fs::path& folder : folders_) {
            if (std::optional<fs::path> found = texture ? findTextureBelow(folder, path) : std::nullopt) {
                return found;
            }
        }
        bool resource = texture || kind == ResourceKind::object || kind == ResourceKind::model ||
                        lower.ends_with(".visual") || lower.ends_with(".visual_processed");
        for (const fs::path& root : roots_) {
            if (std::optional<fs::path> found = resource ? findBelow(root, path) : std::nullopt) {
                return found;
            }
        }
        return std::nullopt;
    }

    struct Listed {
        fs::path path;
        bool listed = true;  // false: a companion visual, read with its model
    };
    std::map<std::string, Listed, std::less<>> files_;
    std::vector<fs::path> folders_;  // of the models named, in order
    std::vector<fs::path> roots_;    // the tops of the resources of the model objects named
};

}  // namespace

std::unique_ptr<ViewFiles> installationFiles(const fs::path& game, const PackageOptions& options) {
    return std::make_unique<InstallationFiles>(game, options);
}

std::unique_ptr<ViewFiles> commandLineFiles(const std::vector<fs::path>& files) {
    return std::make_unique<CommandLineFiles>(files);
}

}  // namespace varn::view
