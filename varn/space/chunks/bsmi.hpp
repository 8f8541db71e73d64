// The placement matrices of a space's static models, by model index. Fails with a varn::Error on truncated
// tables, matrix entries that are not 64 bytes, assignment entries that are not 4, or more assignments than matrices.
#pragma once

#include "varn/space/chunks/utility.hpp"
#include "varn/core/JsonWriter.hpp"

namespace varn::chunks::bsmi {

// Model index to its matrices in assignment order; indexes in order of first appearance.
using MatricesByModel = OrderedMap<std::uint32_t, std::vector<Matrix>>;

// Decodes the chunk at the stream's position; debug is handed to each Table (1 traces tables, 2 entries too).
MatricesByModel get(ByteStream& f, int debug = 0);

void toJSON(JsonWriter& out, const MatricesByModel& matrices);

}  // namespace varn::chunks::bsmi
