#include "TextureCopies.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Platform.hpp"
#include "varn/package/ResourcePath.hpp"
#include "varn/texture/Dds.hpp"
#include "varn/texture/Png.hpp"

#include <fmt/format.h>

#include <set>

namespace varn::tool {

namespace fs = std::filesystem;

namespace {

// The path must end in a four-character extension; wantsPng ensures this for its callers.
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
    return name == "dds" ? TextureFormat::dds : name == "png" ? TextureFormat::png : name == "both" ? TextureFormat::both
                                                                                                 : fallback;
}

bool TextureCopies::newer(const fs::path& file, std::int64_t source) {
    varn::platform::Status status = varn::platform::status(file);
    return status.kind != varn::platform::Kind::missing && status.mtime > source;
}

// The suffix test is case-sensitive, so callers pass the path in lower case.
bool TextureCopies::wantsPng(const std::string& path) const {
    return format_ != TextureFormat::dds && path.ends_with(".dds");
}

// The answer can change once write has marked the PNG as failed, so ask after bring has returned
// for this path.
std::string TextureCopies::outputPath(const std::string& path) const {
    std::string out = asciiLower(path);
    if (!wantsPng(out) || referToDds_) {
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

TextureCallback TextureCopies::callback(fs::path folder, std::function<void(const std::string&)> warn) {
    struct Warned {
        std::mutex mutex;
        std::set<std::string> textures;
    };
    // Shared because std::function may copy the callback, and the copies must agree on which
    // textures have been warned about.
    auto warned = std::make_shared<Warned>();
    auto once = [warned, warn](const std::string& texture, const std::string& problem) {
        // Held while warn runs, so warnings of one callback do not overlap, and warn must not call
        // back into it.
        std::lock_guard lock(warned->mutex);
        if (warned->textures.insert(texture).second) {
            warn(problem);
        }
    };
    return [this, folder = std::move(folder), once](const std::string& texture, const std::string&) {
        std::optional<std::string> path = textureResourcePath(texture);
        if (!path) {
            once(texture, fmt::format("texture path '{}' leaves res/; referred to as it is", escapeControls(texture)));
            return texture;
        }
        if (std::optional<std::string> problem = bring(*path)) {
            once(*path, *problem);
        }
        return reference(*path, folder);
    };
}

std::optional<std::string> TextureCopies::bring(const std::string& path) {
    std::optional<PackageFile> found;
    try {
        found = files_.find(path);
    } catch (const std::exception& e) {
        return fmt::format("texture {}: {}", escapeControls(displayResourcePath(path)), escapeControls(e.what()));
    }
    if (!found) {
        return fmt::format("texture {} is missing", escapeControls(displayResourcePath(path)));
    }
    std::string out = asciiLower(path);
    Entry* entry = nullptr;
    {
        // Covers only the map lookup, so different textures can be written at the same time. The
        // entry lives behind a unique_ptr, and its address stays valid while others are added.
        std::lock_guard lock(mutex_);
        std::unique_ptr<Entry>& slot = entries_[out];
        if (!slot) {
            slot = std::make_unique<Entry>();
        }
        entry = slot.get();
    }
    // Other callers of the same texture wait until it is written. An exception becomes the entry's
    // problem, so the work is not repeated and later callers get the same message.
    std::call_once(entry->once, [&] {
        try {
            write(path, out, *entry);
        } catch (const std::exception& e) {
            entry->problem = fmt::format("texture {}: {}", escapeControls(displayResourcePath(path)),
                                         escapeControls(e.what()));
        }
    });
    return entry->problem;
}

void TextureCopies::write(const std::string& path, const std::string& out, Entry& entry) {
    bool png = wantsPng(out);
    bool dds = !png || format_ == TextureFormat::both;
    std::int64_t source = files_.mtime(path);
    if (!force_ && (!png || newer(out_ / platform::pathFromUtf8(pngName(out)), source)) &&
        (!dds || newer(out_ / platform::pathFromUtf8(out), source))) {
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
            if (budget_ != nullptr) {
                // The RGBA pixels and as much again for the PNG's rows and stream.
                lease = budget_->take(bytes.size() + 2 * decodedDdsBytes(bytes), "the texture");
            }
            writeFileAtomic(out_ / platform::pathFromUtf8(pngName(out)),
                            encodePng(readDds(bytes, displayResourcePath(path), &Diagnostics::silent())));
        } catch (const std::exception& e) {
            // Outputs then refer to the DDS, which importers may still read.
            entry.pngFailed = true;
            entry.problem = fmt::format("texture {}: no PNG ({}); copied as DDS",
                                        escapeControls(displayResourcePath(path)), escapeControls(e.what()));
            dds = true;
        }
    }
    if (dds) {
        writeFileAtomic(out_ / platform::pathFromUtf8(out), bytes);
    }
    ++copied_;
}

}  // namespace varn::tool
