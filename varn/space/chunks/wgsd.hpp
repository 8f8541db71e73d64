// Decals of a space: placement matrix, three texture names from the string table and the values handed on as
// read. Fails with a varn::Error on a truncated table, entries under 80 bytes or not a multiple of 4, or a
// texture id that the string table lacks.
#pragma once

#include "varn/core/JsonWriter.hpp"
#include "varn/space/chunks/utility.hpp"

namespace varn::chunks::wgsd {

struct Decal {
    Matrix matrix{};
    SharedText diffuse;  // names shared by the decals that use them
    SharedText normal;
    SharedText extra;
    std::uint32_t int0 = 0;
    std::vector<std::uint32_t> int20;  // values 20 onward of the entry; written as "int20+"
    bool operator==(const Decal&) const = default;
};

// Decodes the chunk's bytes; debug traces every decal and every entry of the second table.
std::vector<Decal> decode(ByteView chunk, const StringMap& strings, const DecodeOptions& options = {});
// The same from the stream's position; leaves the stream after the second table.
std::vector<Decal> get(ByteStream& f, const StringMap& strings, int debug = 0, Diagnostics* diagnostics = nullptr);

void toJSON(JsonWriter& out, const std::vector<Decal>& decals);

}  // namespace varn::chunks::wgsd
