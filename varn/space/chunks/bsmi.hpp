// The placement matrices of a space's static models, by model index. Fails with a varn::Error on truncated
// tables, matrix entries that are not 64 bytes, assignment entries that are not 4, or more assignments than matrices.
#pragma once

#include "varn/core/JsonWriter.hpp"
#include "varn/space/chunks/utility.hpp"

namespace varn::chunks::bsmi {

// Model index to its matrices in assignment order; indexes in order of first appearance.
using MatricesByModel = OrderedMap<std::uint32_t, std::vector<Matrix>>;

// Decodes the chunk's bytes; debug 1 traces each table as the lazy Table does, 2 every entry too.
MatricesByModel decode(ByteView chunk, const DecodeOptions& options = {});
// The same from the stream's position; leaves the stream after the last table.
MatricesByModel get(ByteStream& f, int debug = 0, Diagnostics* diagnostics = nullptr);

void toJSON(JsonWriter& out, const MatricesByModel& matrices);

}  // namespace varn::chunks::bsmi
