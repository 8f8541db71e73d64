// Tree placements of a space: tree name to its placement matrices. Entries whose name id the string table lacks
// are dropped. Fails with a varn::Error on a truncated table or entries under 68 bytes.
#pragma once

#include "varn/core/JsonWriter.hpp"
#include "varn/space/chunks/utility.hpp"

namespace varn::chunks::sptr {

// Tree name to its matrices in entry order; names in order of first appearance.
using Trees = OrderedMap<std::string, std::vector<Matrix>>;

// Decodes the chunk's bytes; debug prints nothing.
Trees decode(ByteView chunk, const StringMap& strings, const DecodeOptions& options = {});
// The same from the stream's position; leaves the stream after the table.
Trees get(ByteStream& f, const StringMap& strings, int debug = 0);

void toJSON(JsonWriter& out, const Trees& trees);
// A matrix as an array of 16 reals; shared by the chunks that hold placements.
void toJSON(JsonWriter& out, const Matrix& matrix);

}  // namespace varn::chunks::sptr
