#include "TextureCopies.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/core/File.hpp"
#include "varn/texture/Dds.hpp"
#include "varn/package/ResourcePath.hpp"
#include "varn/texture/Png.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

namespace varn::tool {

namespace fs = std::filesystem;

namespace {

std::string pngName(const std::string& path) {
    return path.substr(0, path.size() - 4) + ".png";
}

}  // namespace

bool TextureCopies::newer(const fs::path& file, std::int64_t source) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        return false;
    }
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec > source;
}

bool TextureCopies::wantsPng(const std::string& path) const {
    return format_ != TextureFormat::dds && path.ends_with(".dds");
}

std::string TextureCopies::outputPath(const std::string& path) const {
    std::string out = asciiLower(path);
    if (!wantsPng(out)) {
        return out;
    }
    std::lock_guard lock(mutex_);
    auto at = entries_.find(out);
    return at != entries_.end() && at->second->pngFailed ? out : pngName(out);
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
    if (!force_ && (!png || newer(out_ / pngName(out), source)) && (!dds || newer(out_ / out, source))) {
        return;
    }
    Bytes bytes = files_.read(path);
    fs::create_directories((out_ / out).parent_path());
    if (png) {
        try {
            writeFileAtomic(out_ / pngName(out), encodePng(readDds(bytes, displayResourcePath(path))));
        } catch (const std::exception& e) {
            // Outputs then refer to the DDS, which importers may still read.
            entry.pngFailed = true;
            entry.problem = fmt::format("texture {}: no PNG ({}); copied as DDS",
                                        escapeControls(displayResourcePath(path)), escapeControls(e.what()));
            dds = true;
        }
    }
    if (dds) {
        writeFileAtomic(out_ / out, bytes);
    }
    ++copied_;
}

}  // namespace varn::tool
