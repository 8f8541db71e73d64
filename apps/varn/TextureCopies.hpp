// The textures of one export run: each one named by a model's materials is brought into OUT once (copied as DDS,
// converted to PNG, or both), by the first model that names it; later models wait for that copy, so a model's
// outputs never appear before its textures. Safe to call from every worker at once.
#pragma once

#include "varn/model/ModelWriter.hpp"
#include "varn/package/Packages.hpp"

#include "varn/core/MemoryBudget.hpp"
#include "varn/core/OutputFolder.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace varn::tool {

enum class TextureFormat { dds, png, both };

// The format of a --textures option's text ("dds", "png", "both"); fallback for any other (an empty option).
TextureFormat textureFormatNamed(std::string_view name, TextureFormat fallback);

class TextureCopies {
public:
    // referToDds: with TextureFormat::both, outputs refer to the DDS (glTF keeps the PNG as its fallback source).
    // budget: what converting a texture to PNG takes is taken from it first (none: no limit).
    TextureCopies(const Packages& files, const OutputFolder& out, TextureFormat format, bool force,
                  bool referToDds = false, MemoryBudget* budget = nullptr)
        : files_(files),
          folder_(out),
          out_(out.root()),
          format_(format),
          force_(force),
          referToDds_(referToDds),
          budget_(budget) {}

    // Brings the texture at path (below res/) into OUT, under its lower-case path, unless it is there and newer
    // than its package; the warning when it is missing or cannot be written (or converted: then the DDS is copied
    // instead).
    std::optional<std::string> bring(const std::string& path);

    // The path below OUT that outputs refer to for the texture at path: the PNG where one is made, else path.
    std::string outputPath(const std::string& path) const;

    // The file in OUT an output names for the texture at path, when its PNG is there; nothing when the texture
    // could not be brought (its output then leaves it out: importers refuse a scene with a dangling image).
    std::optional<std::filesystem::path> written(const std::string& path) const;

    // Every path below OUT that bringing the texture at path may write.
    std::vector<std::string> outputsOf(const std::string& path) const;

    // How an output in folder (below OUT) refers to the texture at path (below res/): its output path relative to
    // folder.
    std::string reference(const std::string& path, const std::filesystem::path& folder) const;

    // The texture callback of an output written to OUT/folder whose materials name textures as stored: each one is
    // brought into OUT and referred to by reference(); a name that leaves res/ is referred to as it is. warn hears
    // each texture's problem once.
    TextureCallback callback(std::filesystem::path folder, std::function<void(const std::string&)> warn);

    // Textures written in this run.
    std::size_t copied() const { return copied_; }

    // True when file exists and was modified after source (nanoseconds since 1970, as PackageFile::mtime).
    static bool newer(const std::filesystem::path& file, std::int64_t source);

private:
    struct Entry {
        std::once_flag once;
        std::optional<std::string> problem;
        bool pngFailed = false;
    };
    bool wantsPng(const std::string& path) const;
    void write(const std::string& path, const std::string& out, Entry& entry);

    const Packages& files_;
    const OutputFolder& folder_;
    std::filesystem::path out_;
    TextureFormat format_;
    bool force_;
    bool referToDds_;
    MemoryBudget* budget_;
    mutable std::mutex mutex_;  // guards entries_ (not the entries)
    std::map<std::string, std::unique_ptr<Entry>> entries_;
    std::atomic<std::size_t> copied_{0};
};

}  // namespace varn::tool
