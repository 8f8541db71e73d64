#include "varn/export/TextureCopies.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Platform.hpp"
#include "varn/package/ResourcePath.hpp"
#include "varn/texture/Dds.hpp"
#include "varn/texture/Png.hpp"

#include <fmt/format.h>

#include <set>

namespace varn {

namespace fs = std::filesystem;

namespace {

std::string pngName(const std::string& path) {
    return path.substr(0, path.size() - 4) + ".png";
}

}  // namespace

std::optional<fs::path> TextureCopies::written(const std::string& path) const {
    fs::path file = out_ / platform::pathFromUtf8(outputPath(path));
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(file).replace_extension(".png"), ec)) {
        return std::nullopt;
    }
    return file;
}

TextureFormat textureFormatNamed(std::string_view name, TextureFormat fallback) {
    return name == "dds"    ? TextureFormat::dds
           : name == "png"  ? TextureFormat::png
           : name == "both" ? TextureFormat::both
                            : fallback;
}

std::string_view textureFormatName(TextureFormat format) {
    static constexpr std::string_view NAMES[] = {"dds", "png", "both"};
    return NAMES[static_cast<int>(format)];
}

TextureCopies::TextureCopies(const Packages& files, const OutputFolder& out, const TextureCopyOptions& options)
    : files_(files), folder_(out), out_(out.root()), options_(options) {}

bool TextureCopies::wantsPng(const std::string& path) const {
    return options_.format != TextureFormat::dds && path.ends_with(".dds");
}

std::string TextureCopies::outputPath(const std::string& path) const {
    std::string out = asciiLower(path);
    if (!wantsPng(out) || options_.referToDds) {
        return out;
    }
    std::lock_guard lock(mutex_);
    auto at = entries_.find(out);
    return at != entries_.end() && at->second->pngFailed ? out : pngName(out);
}

std::vector<std::string> TextureCopies::outputsOf(const std::string& path) const {
    // A PNG that cannot be made leaves the DDS in its place, so both are the texture's.
    std::string out = asciiLower(path);
    if (wantsPng(out)) {
        return {pngName(out), out};
    }
    return {out};
}

std::string TextureCopies::reference(const std::string& path, const fs::path& folder) const {
    fs::path target = platform::pathFromUtf8(outputPath(path));
    return platform::genericUtf8(target.lexically_relative(folder.empty() ? fs::path(".") : folder));
}

TextureCallback TextureCopies::callback(fs::path folder, Diagnostics& diagnostics, std::string file) {
    // The problems of one output's textures, each said once.
    class Once final : public Diagnostics {
    public:
        Once(Diagnostics& to, std::string file) : to_(to), file_(std::move(file)) {}
        void warning(std::string_view message, std::string_view, std::optional<std::uint64_t>) override {
            std::lock_guard lock(mutex_);
            if (said_.insert(std::string(message)).second) {
                to_.warning(message, file_);
            }
        }
        void trace(std::string_view) override {}
        void dump(const fs::path&, std::string_view) override {}
        void flush() override {}

    private:
        Diagnostics& to_;
        std::string file_;
        std::mutex mutex_;
        std::set<std::string> said_;
    };
    auto once = std::make_shared<Once>(diagnostics, std::move(file));
    return [this, folder = std::move(folder), once](const std::string& texture, const std::string&) {
        std::optional<std::string> path = textureResourcePath(texture);
        if (!path) {
            once->warning(fmt::format("texture path '{}' leaves res/; referred to as it is", texture), {},
                          std::nullopt);
            return texture;
        }
        bring(*path, *once);
        return reference(*path, folder);
    };
}

void TextureCopies::bring(const std::string& path, Diagnostics& diagnostics) {
    std::string out = asciiLower(path);
    Entry* entry = nullptr;
    {
        // A texture asked for before was found then: it is not looked up again.
        std::lock_guard lock(mutex_);
        if (auto at = entries_.find(out); at != entries_.end()) {
            entry = at->second.get();
        }
    }
    if (entry == nullptr) {
        std::optional<PackageFile> found;
        try {
            found = files_.find(path);
        } catch (const std::exception& e) {
            diagnostics.warning(fmt::format("texture {}: {}", displayResourcePath(path), e.what()));
            return;
        }
        if (!found) {
            diagnostics.warning(fmt::format("texture {} is missing", displayResourcePath(path)));
            return;
        }
        std::lock_guard lock(mutex_);
        std::unique_ptr<Entry>& slot = entries_[out];
        if (!slot) {
            slot = std::make_unique<Entry>();
        }
        entry = slot.get();
    }
    std::call_once(entry->once, [&] {
        try {
            write(path, out, *entry);
        } catch (const std::exception& e) {
            entry->problem = fmt::format("texture {}: {}", displayResourcePath(path), e.what());
        }
    });
    if (entry->problem) {
        diagnostics.warning(*entry->problem);
    }
}

void TextureCopies::write(const std::string& path, const std::string& out, Entry& entry) {
    bool png = wantsPng(out);
    bool dds = !png || options_.format == TextureFormat::both;
    std::int64_t source = files_.mtime(path);
    if (!options_.force && (!png || modifiedAfter(out_ / platform::pathFromUtf8(pngName(out)), source)) &&
        (!dds || modifiedAfter(out_ / platform::pathFromUtf8(out), source))) {
        return;
    }
    Bytes bytes = files_.read(path);
    folder_.prepare(out);
    if (png) {
        folder_.prepare(pngName(out));
    }
    if (png) {
        try {
            MemoryBudget::Lease lease;
            if (options_.budget != nullptr) {
                // The RGBA pixels and as much again for the PNG's rows and stream.
                lease = options_.budget->take(bytes.size() + 2 * decodedDdsBytes(bytes), "the texture");
            }
            updateFileAtomic(out_ / platform::pathFromUtf8(pngName(out)),
                             encodePng(readDds(bytes, displayResourcePath(path), &Diagnostics::silent())));
        } catch (const std::exception& e) {
            // Outputs then refer to the DDS, which importers may still read.
            entry.pngFailed = true;
            entry.problem = fmt::format("texture {}: no PNG ({}); copied as DDS", displayResourcePath(path), e.what());
            dds = true;
        }
    }
    if (dds) {
        updateFileAtomic(out_ / platform::pathFromUtf8(out), asText(bytes));
    }
    ++copied_;
}

}  // namespace varn
