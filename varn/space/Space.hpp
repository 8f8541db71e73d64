// The space family's front door: a space file's chunks loaded and decoded on demand by MapSpace, each chunk kind
// by its own decoder, and the JSON text of what they hold.
#pragma once

#include "varn/core/Bytes.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/space/SpaceJson.hpp"
#include "varn/space/SpaceReader.hpp"
#include "varn/space/chunks/bsma.hpp"
#include "varn/space/chunks/bsmi.hpp"
#include "varn/space/chunks/bsmo.hpp"
#include "varn/space/chunks/bwsg.hpp"
#include "varn/space/chunks/bwss.hpp"
#include "varn/space/chunks/bwst.hpp"
#include "varn/space/chunks/bwwa.hpp"
#include "varn/space/chunks/sptr.hpp"
#include "varn/space/chunks/table.hpp"
#include "varn/space/chunks/utility.hpp"
#include "varn/space/chunks/wgsd.hpp"

#include <filesystem>

namespace varn {

struct SpaceOptions {
    int debug = 0;                       // 0 off, 1 trace lines, 2 also every chunk-table entry
    Diagnostics* diagnostics = nullptr;  // null: Diagnostics::standard()
};

// A space file's chunks, decoded on demand by the accessors of MapSpace.
MapSpace readSpace(const std::filesystem::path& path, const SpaceOptions& options = {});
MapSpace readSpace(const Source& input, const SpaceOptions& options = {});

}  // namespace varn
