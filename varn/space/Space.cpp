#include "varn/space/Space.hpp"

namespace varn {

MapSpace readSpace(const std::filesystem::path& path, const SpaceOptions& options) {
    MapSpace space = SpaceReader(options.debug != 0, options.diagnostics).load(path);
    space.debug = options.debug;
    return space;
}

MapSpace readSpace(const Source& input, const SpaceOptions& options) {
    MapSpace space = SpaceReader(options.debug != 0, options.diagnostics).read(input.bytes, input.name);
    space.debug = options.debug;
    return space;
}

}  // namespace varn
