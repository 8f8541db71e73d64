#include "TextureCopies.hpp"

#include "varn/core/Diagnostics.hpp"
#include "varn/core/File.hpp"
#include "varn/texture/Dds.hpp"
#include "varn/texture/Png.hpp"

#include <fmt/format.h>

namespace varn::tool {

namespace fs = std::filesystem;

namespace {

std::string pngName(const std::string& path) {
    return path.substr(0, path.size() - 4) + ".png";
}

// What making a PNG of a DDS takes, from its header's size before any pixel is decoded: the RGBA pixels and as much
// again for the PNG's rows and stream. Bytes that are no DDS header count nothing (the reader says why).
std::uint64_t pngBytes(ByteView dds) {
    if (dds.size() < 20 || asText(dds.first(4)) != "DDS ") {
        return 0;
    }
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            v |= static_cast<std::uint32_t>(std::to_integer<std::uint8_t>(dds[at + k])) << (8 * k);
        }
        return v;
    };
    return std::uint64_t{u32(12)} * u32(16) * 4 * 2;
}

}  // namespace

bool TextureCopies::newer(const fs::path& file, std::optional<fs::file_time_type> source) {
    std::error_code ec;
    fs::file_time_type time = fs::last_write_time(file, ec);
    return !ec && source && time > *source;
}

bool TextureCopies::wantsPng(const std::string& path) const {
    return format_ != TextureFormat::dds && path.ends_with(".dds");
}

std::string TextureCopies::outputPath(const std::string& path) const {
    if (!wantsPng(path) || referToDds_) {
        return path;
    }
    std::lock_guard lock(mutex_);
    auto at = entries_.find(path);
    return at != entries_.end() && at->second->pngFailed ? path : pngName(path);
}

std::vector<std::string> TextureCopies::outputsOf(const std::string& path) const {
    // A PNG that cannot be made leaves the DDS in its place, so both are the texture's.
    if (wantsPng(path)) {
        return {pngName(path), path};
    }
    return {path};
}

std::optional<std::string> TextureCopies::bring(const std::string& path) {
    if (!files_.contains(path)) {
        return fmt::format("texture res/{} is missing", escapeControls(path));
    }
    Entry* entry = nullptr;
    {
        std::lock_guard lock(mutex_);
        std::unique_ptr<Entry>& slot = entries_[path];
        if (!slot) {
            slot = std::make_unique<Entry>();
        }
        entry = slot.get();
    }
    std::call_once(entry->once, [&] {
        try {
            write(path, *entry);
        } catch (const std::exception& e) {
            entry->problem = fmt::format("texture res/{}: {}", escapeControls(path), escapeControls(e.what()));
        }
    });
    return entry->problem;
}

void TextureCopies::write(const std::string& path, Entry& entry) {
    bool png = wantsPng(path);
    bool dds = !png || format_ == TextureFormat::both;
    std::optional<fs::file_time_type> source = files_.modified(path);
    if (!force_ && (!png || newer(out_ / pngName(path), source)) && (!dds || newer(out_ / path, source))) {
        return;
    }
    Bytes bytes = files_.read(path);
    folder_.prepare(path);
    if (png) {
        folder_.prepare(pngName(path));
    }
    if (png) {
        try {
            MemoryBudget::Lease lease;
            if (budget_ != nullptr) {
                lease = budget_->take(bytes.size() + pngBytes(bytes), "texture res/" + escapeControls(path));
            }
            writeFileAtomic(out_ / pngName(path), encodePng(readDds(bytes, "res/" + path)));
        } catch (const std::exception& e) {
            // Outputs then refer to the DDS, which importers may still read.
            entry.pngFailed = true;
            entry.problem = fmt::format("texture res/{}: no PNG ({}); copied as DDS", escapeControls(path),
                                        escapeControls(e.what()));
            dds = true;
        }
    }
    if (dds) {
        writeFileAtomic(out_ / path, bytes);
    }
    ++copied_;
}

}  // namespace varn::tool
