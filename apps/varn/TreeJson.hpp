// A compiled tree as the JSON document `varn tree` prints; the viewer serves the same document.
#pragma once

#include "varn/tree/TreesReader.hpp"

#include <string>

namespace varn::tool {

std::string treeJson(const Tree& tree);

}  // namespace varn::tool
