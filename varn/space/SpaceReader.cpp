#include "varn/space/SpaceReader.hpp"
#include "varn/core/Platform.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Utf8.hpp"
#include "varn/space/chunks/bwss.hpp"
#include "varn/space/chunks/bwst.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <mutex>

namespace varn {

namespace {

std::string rowText(const RowSection& row) {
    return fmt::format("header: {}, int1: {}, position: {}, int3: {}, length: {}, count: {}", row.header, row.int1,
                       row.position, row.int3, row.length, row.count);
}

// Passes everything on and keeps the trace lines, so that a kept string table can trace again.
class Recorder final : public Diagnostics {
public:
    Recorder(Diagnostics& next, std::vector<std::string>& lines) : next_(next), lines_(lines) {}
    void trace(std::string_view line) override {
        lines_.emplace_back(line);
        next_.trace(line);
    }
    void warning(std::string_view message, std::string_view file, std::optional<std::uint64_t> offset) override {
        next_.warning(message, file, offset);
    }
    void dump(const std::filesystem::path& name, std::string_view bytes) override { next_.dump(name, bytes); }
    void flush() override { next_.flush(); }

private:
    // Both are references, so a Recorder must not outlive the sink or the line list it was given.
    Diagnostics& next_;
    std::vector<std::string>& lines_;
};

}  // namespace

struct MapSpace::StringsCache {
    // Held for the whole of a decoding, so a second thread waits for the table instead of decoding
    // it too.
    std::mutex mutex;
    ByteView source;  // the chunk the map was decoded from: a replaced chunk is decoded anew
    std::optional<chunks::StringMap> map;
    // Stays empty after a decoding with debug off; the first call with debug on then decodes again
    // to collect the lines.
    std::optional<std::vector<std::string>> trace;  // the lines of a traced decoding
};

MapSpace::MapSpace(int debug, Diagnostics* diagnostics)
    : debug(debug), diagnostics(diagnostics), strings_(std::make_shared<StringsCache>()) {}

void MapSpace::setChunk(std::string_view ident, Bytes contents) {
    auto owner = std::make_shared<const Bytes>(std::move(contents));
    // Taken before the pointer is moved; the buffer itself stays where it is, so the view remains
    // good.
    ByteView view = *owner;
    setChunk(ident, ChunkBytes{std::move(owner), view});
}

void MapSpace::setChunk(std::string_view ident, ChunkBytes contents) {
    std::string name = asciiLower(ident);
    if (name == "bwst") {
        strings_ = std::make_shared<StringsCache>();  // copies of this space keep the table they decoded
    }
    chunks.assign(name, std::move(contents));
}

MemoryStream MapSpace::getChunk(std::string_view ident) const {
    std::string name = asciiLower(ident);
    if (const ChunkBytes* chunk = chunks.find(name)) {
        return MemoryStream::shared(chunk->owner, chunk->bytes, name);
    }
    return MemoryStream(Bytes{}, name);
}

ByteView MapSpace::chunk(std::string_view ident) const {
    const ChunkBytes* found = chunks.find(asciiLower(ident));
    return found != nullptr ? found->bytes : ByteView{};
}

chunks::DecodeOptions MapSpace::options(std::initializer_list<std::string_view> feeding) const {
    chunks::DecodeOptions o{debug, diagnostics, budget};
    // Zero means that the caller set no input size, so the sizes of the feeding chunks are added
    // up: 1,000 bytes of sptr and 5,000 of bwst give 6,000. A size set by the caller is kept.
    if (o.budget.input == 0) {
        for (std::string_view name : feeding) {
            o.budget.input += chunk(name).size();
        }
    }
    return o;
}

// The reference points into the cache and outlives the lock. It is for use within one accessor
// call, since replacing the string chunk can drop the cache behind it; getStrings therefore
// returns a copy.
const chunks::StringMap& MapSpace::strings() const {
    StringsCache& cache = *strings_;
    std::lock_guard lock(cache.mutex);
    ByteView bytes = chunk("bwst");
    chunks::DecodeOptions o = options({"bwst"});
    // Compares address and length, not contents, so the check is cheap for a large table. Without
    // a string chunk both views are empty and equal on the first call, and only the missing map
    // shows that nothing has been decoded yet.
    bool same = cache.source.data() == bytes.data() && cache.source.size() == bytes.size();
    if (cache.map && same && (debug == 0 || cache.trace)) {
        if (debug != 0) {
            for (const std::string& line : *cache.trace) {
                o.sink().trace(line);
            }
        }
        return *cache.map;
    }
    if (!same) {
        // The chunk was replaced through the chunks field rather than setChunk.
        cache.map.reset();
        cache.trace.reset();
    }
    std::vector<std::string> lines;
    Recorder recorder(o.sink(), lines);
    if (debug != 0) {
        o.diagnostics = &recorder;
    }
    // If this throws, neither map nor trace is stored, and a later call that needs them decodes
    // again.
    chunks::StringMap map = chunks::bwst::decode(bytes, o);
    if (debug != 0) {
        cache.trace = std::move(lines);
    }
    // When only the trace was missing, the new map is dropped and the kept one left alone, because
    // references handed out earlier may still be in use.
    if (!cache.map) {
        cache.map = std::move(map);
        cache.source = bytes;
    }
    return *cache.map;
}

chunks::StringMap MapSpace::getStrings() const {
    return strings();
}

std::vector<chunks::bwwa::Water> MapSpace::getWater() const {
    return chunks::bwwa::decode(chunk("bwwa"), options({"bwwa"}));
}

chunks::sptr::Trees MapSpace::getTrees() const {
    ByteView bytes = chunk("sptr");
    return chunks::sptr::decode(bytes, strings(), options({"sptr", "bwst"}));
}

chunks::bwsg::Geometries MapSpace::getStaticGeometries() const {
    chunks::DecodeOptions o = options({"bwsg"});
    o.debug = 0;  // the geometry decoder's dumps stay off here
    return chunks::bwsg::decode(chunk("bwsg"), o);
}

chunks::bsma::Materials MapSpace::getMaterials() const {
    ByteView bytes = chunk("bsma");
    return chunks::bsma::decode(bytes, strings(), options({"bsma", "bwst"}));
}

chunks::bsmi::MatricesByModel MapSpace::getMatrices() const {
    return chunks::bsmi::decode(chunk("bsmi"), options({"bsmi"}));
}

std::vector<chunks::bsmo::Model> MapSpace::getModels(bool ignore_vertices) const {
    // The decoders run in this order, which fixes the order of their traces.
    ByteView bytes = chunk("bsmo");
    // With debug on, the string table is traced twice: once by this call and once more inside
    // getMaterials.
    const chunks::StringMap& names = strings();
    chunks::bsma::Materials materials = getMaterials();
    chunks::bwsg::Geometries geometries;
    if (!ignore_vertices) {
        geometries = getStaticGeometries();
    }
    chunks::bsmi::MatricesByModel matrices = getMatrices();
    // bwsg adds to the budget only when it is decoded as well.
    chunks::DecodeOptions o =
        ignore_vertices ? options({"bsmo", "bwst", "bsma", "bsmi"}) : options({"bsmo", "bwst", "bsma", "bsmi", "bwsg"});
    return chunks::bsmo::decode(bytes, names, materials, geometries, matrices, o);
}

std::vector<chunks::wgsd::Decal> MapSpace::getDecals() const {
    ByteView bytes = chunk("wgsd");
    return chunks::wgsd::decode(bytes, strings(), options({"wgsd", "bwst"}));
}

void MapSpace::dumpBwss() const {
    ByteView bytes = chunk("bwss");
    chunks::bwss::decode(bytes, strings(), options({"bwss", "bwst"}));
}

RowSection SpaceReader::get_row_section(ByteView section) const {
    Cursor c(section, 0, "row");
    RowSection row;
    row.header = std::string(c.text(4, "row name"));
    if (!isValidUtf8(row.header)) {
        throw Error(ErrorKind::invalid, "row name is not valid UTF-8");
    }
    row.int1 = c.u32("row int1");
    row.position = c.u32("row position");
    row.int3 = c.u32("row int3");
    row.length = c.u32("row length");
    row.count = c.u32("row count");
    return row;
}

MapSpace SpaceReader::load(const std::filesystem::path& filename) const {
    return read(readFile(filename), platform::utf8(filename));
}

MapSpace SpaceReader::read(ByteView contents, const std::string& name) const {
    return read(Bytes(contents.begin(), contents.end()), name);
}

bool startsAsSpace(ByteView bytes) {
    return asText(bytes).starts_with("BWTB");
}

MapSpace SpaceReader::read(Bytes contents, const std::string& name) const {
    MapSpace space(0, diagnostics);
    auto file = std::make_shared<const Bytes>(std::move(contents));
    ByteView all = *file;
    auto rowAt = [&](std::uint64_t at) {
        if (at > all.size() || all.size() - at < 24) {
            std::uint64_t left = at > all.size() ? 0 : all.size() - at;
            throw Error(ErrorKind::truncated, fmt::format("row: truncated (24 bytes needed, {} left)", left), name, at);
        }
        try {
            RowSection row = get_row_section(all.subspan(static_cast<std::size_t>(at), 24));
            if (debug) {
                (diagnostics != nullptr ? *diagnostics : Diagnostics::standard()).trace(rowText(row));
            }
            return row;
        } catch (const Error& e) {
            throw Error(e.kind(), e.message(), name, at);
        }
    };

    RowSection header = rowAt(0);
    if (header.header != "BWTB") {
        throw Error(ErrorKind::wrongFormat, "Uknown first chunk", name, 0);
    }
    // Every row takes 24 bytes of its own in a well-formed file.
    if (std::uint64_t{header.count} > all.size() / 24) {
        throw Error(ErrorKind::invalid,
                    fmt::format("{} chunk rows cannot fit in a file of {} bytes", header.count, all.size()), name, 20);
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
