// The space's string table: ids to the texts (model, geometry, texture, tree and property names) that the other
// chunks refer to. Fails with a varn::Error on a truncated table, an entry under 12 bytes, text that is not UTF-8,
// or texts repeated past the byte budget (many ids may share one text; the map keeps it once).
#pragma once

#include "varn/core/JsonWriter.hpp"
#include "varn/space/chunks/utility.hpp"

namespace varn::chunks::bwst {

// Decodes the chunk's bytes; debug prints the table's size and count and one line per text.
StringMap decode(ByteView chunk, const DecodeOptions& options = {});
// The same from the stream's position; leaves the stream after the last byte read.
StringMap get(ByteStream& f, int debug = 0, Diagnostics* diagnostics = nullptr);

// The string table at the reader's position (table, data size, text data), as the bwst chunk and the geometry
// chunk store it. Leaves the reader at the start of the text data and sets dataSize to the stored data size,
// which only the geometry chunk relies on. entryLines: trace each text too. Charges the texts to spending.
StringMap read(ChunkReader& r, const DecodeOptions& options, bool entryLines, std::uint32_t& dataSize,
               Spending& spending);

void toJSON(JsonWriter& out, const StringMap& strings);

}  // namespace varn::chunks::bwst
