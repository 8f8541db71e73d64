#include "varn/tree/Tree.hpp"

namespace varn {

Tree readTree(const Source& input) {
    return TreesReader().read(input.bytes, input.name);
}

}  // namespace varn
