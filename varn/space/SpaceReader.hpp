// Space files: a container of named chunks behind a BWTB header row. SpaceReader loads the container into a
// MapSpace holding every chunk's bytes; MapSpace's accessors decode one chunk kind each, anew on every call, but
// for the string table, which is decoded once per space.
// Bad input ends in a varn::Error: a wrong header row ("Uknown first chunk"), rows cut short, or chunk decoders'
// own failures; row counts are checked against the file's size before any row is read.
#pragma once

#include "varn/core/ByteStream.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/core/OrderedMap.hpp"
#include "varn/space/chunks/bsma.hpp"
#include "varn/space/chunks/bsmi.hpp"
#include "varn/space/chunks/bsmo.hpp"
#include "varn/space/chunks/bwsg.hpp"
#include "varn/space/chunks/bwwa.hpp"
#include "varn/space/chunks/sptr.hpp"
#include "varn/space/chunks/utility.hpp"
#include "varn/space/chunks/wgsd.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace varn {

// One 24-byte row of the container: the header row or a chunk row.
struct RowSection {
    std::string header;
    std::uint32_t int1 = 0;
    std::uint32_t position = 0;
    std::uint32_t int3 = 0;
    std::uint32_t length = 0;
    std::uint32_t count = 0;
    bool operator==(const RowSection&) const = default;
};

// A chunk's bytes, shared with the loaded file so that loading copies nothing.
struct ChunkBytes {
    std::shared_ptr<const Bytes> owner;
    ByteView bytes;
};

class MapSpace {
public:
    explicit MapSpace(int debug = 0, Diagnostics* diagnostics = nullptr);

    // Lower-cased chunk name to the chunk's bytes, in order of first appearance.
    OrderedMap<std::string, ChunkBytes> chunks;
    // Handed to every decoder that takes a debug level.
    int debug = 0;
    // Where the decoders' traces and dumps go; null: Diagnostics::standard().
    Diagnostics* diagnostics = nullptr;
    // The decoders' byte budget, measured against the chunks that feed each accessor.
    chunks::Budget budget;

    // Stores contents under the lower-cased ident, replacing any chunk stored there.
    void setChunk(std::string_view ident, Bytes contents);
    void setChunk(std::string_view ident, ChunkBytes contents);
    // A new stream over the chunk (empty when there is none), named after the chunk.
    MemoryStream getChunk(std::string_view ident) const;
    // The chunk's bytes (empty when there is none), valid while the chunk is stored.
    ByteView chunk(std::string_view ident) const;

    // The string table is decoded once per space and kept; with debug on, every call traces it again as a fresh
    // decoding would.
    chunks::StringMap getStrings() const;
    std::vector<chunks::bwwa::Water> getWater() const;
    chunks::sptr::Trees getTrees() const;
    chunks::bwsg::Geometries getStaticGeometries() const;
    chunks::bsma::Materials getMaterials() const;
    chunks::bsmi::MatricesByModel getMatrices() const;
    // ignore_vertices: hand the model decoder no geometries, so no group gets vertices (and bwsg is not decoded).
    std::vector<chunks::bsmo::Model> getModels(bool ignore_vertices = true) const;
    // The decal chunk and the bwss dump, which have no accessor of their own, over the kept string table.
    std::vector<chunks::wgsd::Decal> getDecals() const;
    void dumpBwss() const;

private:
    struct StringsCache;
    const chunks::StringMap& strings() const;
    chunks::DecodeOptions options(std::initializer_list<std::string_view> feeding) const;

    std::shared_ptr<StringsCache> strings_;
};

class SpaceReader {
public:
    explicit SpaceReader(bool debug = false, Diagnostics* diagnostics = nullptr)
        : debug(debug), diagnostics(diagnostics) {}

    // Print every row when it has been decoded.
    bool debug = false;
    // Where the row trace goes, handed on to the spaces read; null: Diagnostics::standard().
    Diagnostics* diagnostics = nullptr;

    // Decodes a 24-byte row; the name must be valid UTF-8.
    RowSection get_row_section(ByteView section) const;
    // Reads the space file; each chunk row after the first stands where the previous chunk's data ends.
    MapSpace load(const std::filesystem::path& filename) const;
    // The same from a space file's bytes already in memory; name is used in messages. The first form keeps the
    // bytes and shares them with the chunks; the second copies them.
    MapSpace read(Bytes contents, const std::string& name = {}) const;
    MapSpace read(ByteView contents, const std::string& name = {}) const;
};

// Whether bytes begin as a space file does, with the tag "BWTB" of the container's first row (a file that does
// may still be cut short or broken further on).
bool startsAsSpace(ByteView bytes);

}  // namespace varn
