// Space files: a container of named chunks behind a BWTB header row. SpaceReader loads the container into a
// MapSpace holding every chunk's bytes; MapSpace's accessors decode one chunk kind each, anew on every call.
// Bad input ends in a varn::Error: a wrong header row ("Uknown first chunk"), rows cut short, or chunk decoders'
// own failures; row counts are checked against the file's size before any row is read.
#pragma once

#include "varn/space/chunks/bsma.hpp"
#include "varn/space/chunks/bsmi.hpp"
#include "varn/space/chunks/bsmo.hpp"
#include "varn/space/chunks/bwsg.hpp"
#include "varn/space/chunks/bwwa.hpp"
#include "varn/space/chunks/sptr.hpp"
#include "varn/space/chunks/utility.hpp"
#include "varn/core/ByteStream.hpp"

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
    explicit MapSpace(int debug = 0) : debug(debug) {}

    // Lower-cased chunk name to the chunk's bytes, in order of first appearance.
    chunks::OrderedMap<std::string, ChunkBytes> chunks;
    // Handed to every decoder that takes a debug level.
    int debug = 0;

    // Stores contents under the lower-cased ident, replacing any chunk stored there.
    void setChunk(std::string_view ident, Bytes contents);
    void setChunk(std::string_view ident, ChunkBytes contents);
    // A new stream over the chunk (empty when there is none), named after the chunk.
    MemoryStream getChunk(std::string_view ident) const;

    chunks::StringMap getStrings() const;
    std::vector<chunks::bwwa::Water> getWater() const;
    chunks::sptr::Trees getTrees() const;
    chunks::bwsg::Geometries getStaticGeometries() const;
    chunks::bsma::Materials getMaterials() const;
    chunks::bsmi::MatricesByModel getMatrices() const;
    // ignore_vertices: hand the model decoder no geometries, so no group gets vertices (and bwsg is not decoded).
    std::vector<chunks::bsmo::Model> getModels(bool ignore_vertices = true) const;
};

class SpaceReader {
public:
    explicit SpaceReader(bool debug = false) : debug(debug) {}

    // Print every row when it has been decoded.
    bool debug = false;

    // Decodes a 24-byte row; the name must be valid UTF-8.
    RowSection get_row_section(ByteView section) const;
    // Reads the space file; each chunk row after the first stands where the previous chunk's data ends.
    MapSpace load(const std::filesystem::path& filename) const;
    // The same from a space file's bytes already in memory; name is used in messages.
    MapSpace read(Bytes contents, const std::string& name = {}) const;
};

}  // namespace varn
