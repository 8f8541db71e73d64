// A dump of the partly charted bwss chunk, for study: its seven known tables entry by entry in hexadecimal, with
// the text of every value that is a string id. Returns nothing; fails with a varn::Error on a truncated table or
// a word table whose entries are not a multiple of 4 (what was printed stays printed).
#pragma once

#include "varn/space/chunks/utility.hpp"

namespace varn::chunks::bwss {

// Prints the dump of the chunk's bytes as trace lines, whatever the debug level.
void decode(ByteView chunk, const StringMap& strings, const DecodeOptions& options = {});
// The same from the stream's position; the debug switch is ignored.
void get(ByteStream& f, const StringMap& strings, int debug = 0, Diagnostics* diagnostics = nullptr);

}  // namespace varn::chunks::bwss
