#include "varn/tree/Tree.hpp"

namespace varn {

Tree readTree(const Source& input) {
    return readTree(input.bytes, input.name);
}

}  // namespace varn
