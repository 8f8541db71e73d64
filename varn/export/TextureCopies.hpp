// The textures of one export run: each one that a model, map or tree names is brought into the output folder once
// (copied as DDS, converted to PNG, or both), by the first job that names it; later jobs wait for that copy, so
// an output never appears before its textures. A texture path is data: one that leaves res/ is never looked up,
// and every folder on the way to a copy is entered without following a link. Safe to use from every worker at
// once.
#pragma once

#include "varn/core/Diagnostics.hpp"
#include "varn/core/MemoryBudget.hpp"
#include "varn/core/OutputFolder.hpp"
#include "varn/model/ModelWriter.hpp"
#include "varn/package/Packages.hpp"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

enum class TextureFormat { dds, png, both };

// The format named "dds", "png" or "both"; fallback for any other text (an option not given).
TextureFormat textureFormatNamed(std::string_view name, TextureFormat fallback);
// "dds", "png", "both".
std::string_view textureFormatName(TextureFormat format);

struct TextureCopyOptions {
    TextureFormat format = TextureFormat::dds;
    bool force = false;  // write textures that are in the folder and newer than their package too
    // With TextureFormat::both, outputs refer to the DDS (glTF keeps the PNG as its fallback source).
    bool referToDds = false;
    // What converting a texture to PNG takes is taken from it first; null: no limit.
    MemoryBudget* budget = nullptr;
};

class TextureCopies {
public:
    // files and out must outlive the copies.
    TextureCopies(const Packages& files, const OutputFolder& out, const TextureCopyOptions& options = {});

    // Brings the texture at path (below res/) into the folder under its lower-case path, unless it is there and
    // newer than what holds it. When it is missing, cannot be written, or cannot be converted (the DDS is copied
    // instead), a warning says so to diagnostics, on every call that asks for it.
    void bring(const std::string& path, Diagnostics& diagnostics);

    // The path below the folder that outputs refer to for the texture at path: the PNG where one is made, else
    // path (lower-cased).
    std::string outputPath(const std::string& path) const;

    // The file an output names for the texture at path, when its PNG is in the folder; nothing when the texture
    // could not be brought (its output then leaves it out: importers refuse a scene with a dangling image).
    std::optional<std::filesystem::path> written(const std::string& path) const;

    // Every path below the folder that bringing the texture at path may write.
    std::vector<std::string> outputsOf(const std::string& path) const;

    // How an output in folder (below the output folder) refers to the texture at path: its output path relative
    // to folder.
    std::string reference(const std::string& path, const std::filesystem::path& folder) const;

    // The texture callback of an output written to folder (below the output folder) whose materials name textures
    // as stored: each one is brought and referred to by reference(); a name that leaves res/ is referred to as it
    // is. diagnostics hears each texture's problem once, with file as the file it is about.
    TextureCallback callback(std::filesystem::path folder, Diagnostics& diagnostics, std::string file = {});

    // Textures written so far.
    std::size_t copied() const { return copied_; }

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
    TextureCopyOptions options_;
    mutable std::mutex mutex_;  // guards entries_ (not the entries)
    std::map<std::string, std::unique_ptr<Entry>> entries_;
    std::atomic<std::size_t> copied_{0};
};

}  // namespace varn
