// The compiled tree family's front door: a ".ctree" file read into its tree record.
#pragma once

#include "varn/core/Bytes.hpp"
#include "varn/tree/TreeForms.hpp"
#include "varn/tree/TreesReader.hpp"

namespace varn {

// The tree of a compiled tree file's bytes. (readTree(path) reads a file.)
Tree readTree(const Source& input);

}  // namespace varn
