#include "varn/tree/TreeForms.hpp"

namespace varn::trees {

namespace {

constexpr std::size_t HEADER_SIZE = 36;

}  // namespace

Tree TreesReader::read(ByteView file, std::string_view name, std::size_t* end) const {
    return readTree(file, name, end);
}

Tree TreesReader::read(ByteStream& f) {
    f.seek(HEADER_SIZE);
    Bytes bytes = f.readAll();
    // The byte path wants the whole file; the header's bytes are never looked at.
    Bytes file(HEADER_SIZE);
    file.insert(file.end(), bytes.begin(), bytes.end());
    std::size_t end = 0;
    Tree tree = readTree(file, f.name(), &end);
    // Leave the stream after the last byte read, as a reader reading record by record would.
    f.seek(static_cast<std::int64_t>(end));
    return tree;
}

}  // namespace varn::trees
