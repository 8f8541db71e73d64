// Classic forms of the compiled tree reader: TreesReader over a byte stream or a file's bytes, a thin forward over
// readTree (TreesReader.hpp).
#pragma once

#include "varn/core/ByteStream.hpp"
#include "varn/tree/TreesReader.hpp"

#include <cstddef>
#include <string_view>

namespace varn::trees {

class TreesReader {
public:
    TreesReader() = default;

    // Reads from offset 36 of the stream; the stream stays the caller's and is left after the last byte read.
    Tree read(ByteStream& f);
    // The same from a whole file's bytes in memory, as readTree reads them.
    Tree read(ByteView file, std::string_view name, std::size_t* end = nullptr) const;
};

}  // namespace varn::trees

namespace varn {
using trees::TreesReader;
}  // namespace varn
