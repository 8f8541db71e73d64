#include "varn/space/SpaceReader.hpp"

#include "varn/space/chunks/bwst.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Utf8.hpp"

#include <fmt/format.h>
#include <algorithm>

namespace varn {

namespace {

std::string lower(std::string_view ident) {
    std::string out(ident);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

void printRow(const RowSection& row) {
    fmt::print("header: {}, int1: {}, position: {}, int3: {}, length: {}, count: {}\n", row.header, row.int1,
               row.position, row.int3, row.length, row.count);
}

}  // namespace

void MapSpace::setChunk(std::string_view ident, Bytes contents) {
    auto owner = std::make_shared<const Bytes>(std::move(contents));
    ByteView view = *owner;
    setChunk(ident, ChunkBytes{std::move(owner), view});
}

void MapSpace::setChunk(std::string_view ident, ChunkBytes contents) {
    chunks.assign(lower(ident), std::move(contents));
}

MemoryStream MapSpace::getChunk(std::string_view ident) const {
    std::string name = lower(ident);
    if (const ChunkBytes* chunk = chunks.find(name)) {
        return MemoryStream::shared(chunk->owner, chunk->bytes, name);
    }
    return MemoryStream(Bytes{}, name);
}

chunks::StringMap MapSpace::getStrings() const {
    MemoryStream f = getChunk("bwst");
    return chunks::bwst::get(f, debug);
}

std::vector<chunks::bwwa::Water> MapSpace::getWater() const {
    MemoryStream f = getChunk("bwwa");
    return chunks::bwwa::get(f, debug);
}

chunks::sptr::Trees MapSpace::getTrees() const {
    MemoryStream f = getChunk("sptr");
    return chunks::sptr::get(f, getStrings(), debug);
}

chunks::bwsg::Geometries MapSpace::getStaticGeometries() const {
    MemoryStream f = getChunk("bwsg");
    return chunks::bwsg::get(f);
}

chunks::bsma::Materials MapSpace::getMaterials() const {
    MemoryStream f = getChunk("bsma");
    return chunks::bsma::get(f, getStrings(), debug);
}

chunks::bsmi::MatricesByModel MapSpace::getMatrices() const {
    MemoryStream f = getChunk("bsmi");
    return chunks::bsmi::get(f, debug);
}

std::vector<chunks::bsmo::Model> MapSpace::getModels(bool ignore_vertices) const {
    // The decoders run in this order, which fixes the order of their traces.
    MemoryStream f = getChunk("bsmo");
    chunks::StringMap strings = getStrings();
    chunks::bsma::Materials materials = getMaterials();
    chunks::bwsg::Geometries geometries;
    if (!ignore_vertices) {
        geometries = getStaticGeometries();
    }
    chunks::bsmi::MatricesByModel matrices = getMatrices();
    return chunks::bsmo::get(f, strings, materials, geometries, matrices, debug);
}

RowSection SpaceReader::get_row_section(ByteView section) const {
    Cursor c(section, 0, "row");
    RowSection row;
    row.header = std::string(c.text(4, "row name"));
    if (!isValidUtf8(row.header)) {
        throw Error("row name is not valid UTF-8");
    }
    row.int1 = c.u32("row int1");
    row.position = c.u32("row position");
    row.int3 = c.u32("row int3");
    row.length = c.u32("row length");
    row.count = c.u32("row count");
    return row;
}

MapSpace SpaceReader::load(const std::filesystem::path& filename) const {
    return read(readFile(filename), filename.string());
}

MapSpace SpaceReader::read(Bytes contents, const std::string& name) const {
    MapSpace space;
    auto file = std::make_shared<const Bytes>(std::move(contents));
    ByteView all = *file;
    auto rowAt = [&](std::uint64_t at) {
        if (at > all.size() || all.size() - at < 24) {
            std::uint64_t left = at > all.size() ? 0 : all.size() - at;
            throw Error(fmt::format("row: truncated (24 bytes needed, {} left)", left), name, at);
        }
        try {
            RowSection row = get_row_section(all.subspan(static_cast<std::size_t>(at), 24));
            if (debug) {
                printRow(row);
            }
            return row;
        } catch (const Error& e) {
            throw Error(e.message(), name, at);
        }
    };

    RowSection header = rowAt(0);
    if (header.header != "BWTB") {
        throw Error("Uknown first chunk", name, 0);
    }
    // Every row takes 24 bytes of its own in a well-formed file.
    if (std::uint64_t{header.count} > all.size() / 24) {
        throw Error(fmt::format("{} chunk rows cannot fit in a file of {} bytes", header.count, all.size()), name, 20);
    }
    std::uint64_t at = 24;
    for (std::uint32_t i = 0; i < header.count; ++i) {
        RowSection row = rowAt(at);
        std::uint64_t start = std::min<std::uint64_t>(row.position, all.size());
        std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{row.position} + row.length, all.size());
        space.setChunk(row.header, ChunkBytes{file, all.subspan(static_cast<std::size_t>(start),
                                                                static_cast<std::size_t>(end - start))});
        at = std::uint64_t{row.position} + row.length;
    }
    return space;
}

}  // namespace varn
