// The space's string table: ids to the texts (model, geometry, texture, tree and property names) that the other
// chunks refer to. Fails with a varn::Error on a truncated table, an entry under 12 bytes or text that is not UTF-8.
#pragma once

#include "varn/space/chunks/utility.hpp"
#include "varn/core/JsonWriter.hpp"

namespace varn::chunks::bwst {

// Decodes the chunk at the stream's position; debug prints the table's size and count and one line per text.
StringMap get(ByteStream& f, int debug = 0);

// The string table at the reader's position (table, data size, text data), as the bwst chunk and the geometry
// chunk store it. Leaves the reader at the start of the text data and sets dataSize to the stored data size,
// which only the geometry chunk relies on. entryLines: trace each text too.
StringMap read(ChunkReader& r, bool debug, bool entryLines, std::uint32_t& dataSize);

void toJSON(JsonWriter& out, const StringMap& strings);

}  // namespace varn::chunks::bwst
