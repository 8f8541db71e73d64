// A dump of the partly charted bwss chunk, for study: its seven known tables entry by entry in hexadecimal, with
// the text of every value that is a string id. Returns nothing; fails with a varn::Error on a truncated table or
// a word table whose entries are not a multiple of 4 (what was printed stays printed).
#pragma once

#include "varn/space/chunks/utility.hpp"

namespace varn::chunks::bwss {

// Prints the dump of the chunk at the stream's position; the debug switch is ignored.
void get(ByteStream& f, const StringMap& strings, int debug = 0);

}  // namespace varn::chunks::bwss
