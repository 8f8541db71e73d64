// An element tree back into packed XML, the form the packed reader decodes. A text is stored typed (integer,
// floats, Base64 binary) only when decoding that form gives back exactly the same text; otherwise it is a string.
// What the packed form cannot hold is an Error, never dropped or wrapped around: attributes, text between child
// elements that is not white space, names that are not XML names of ASCII characters, more than 65,536 names or
// 65,535 children, records past the 28-bit offsets, nesting deeper than the reader follows.
#pragma once

#include "varn/core/Bytes.hpp"
#include "varn/xml/Element.hpp"

#include <filesystem>
#include <string>

namespace varn {

struct PackOptions {
    // Store integers, lists of floats and Base64 texts in their typed forms (when exact); off: every text a string.
    bool typedValues = true;
    // The name errors give the document.
    std::string name{};
};

// The packed bytes of a tree. The root's tag is not stored (the reader calls it "root"); white space between
// elements (the text of an element with children when it is only white space, and every tail of white space) is
// indentation and is dropped.
std::string packXml(const Element& root, const PackOptions& options = {});

// Packs the tree and writes it atomically.
void writePackedXml(const Element& root, const std::filesystem::path& output, const PackOptions& options = {});

// The same for a document given as its bytes, plain or packed XML. Plain XML is packed straight from the parser
// (in place in the bytes), without an element tree: the same bytes as packing readXml's tree, and the same
// failures, named options.name (or the output).
std::string packXml(Bytes document, const PackOptions& options = {});
void writePackedXml(Bytes document, const std::filesystem::path& output, const PackOptions& options = {});

}  // namespace varn
