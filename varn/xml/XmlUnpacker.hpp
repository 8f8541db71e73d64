// Packed XML (the engine's binary form of XML) and plain XML text into an element tree, and the tree back into
// XML text. Safe for untrusted input: every malformed document ends in a varn::Error; nesting depth is capped, and
// what a packed document may expand to (its tree and its XML text) is limited to a budget in bytes. This is the byte
// path; the XmlUnpacker class with its stream and step forms sits in XmlForms.hpp.
#pragma once

#include "varn/core/ByteStream.hpp"
#include "varn/core/Cursor.hpp"
#include "varn/xml/Element.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varn {

class Diagnostics;

struct XmlOptions {
    // The default budget: a packed document of n bytes may take BUDGET_FACTOR * n + BUDGET_SLACK bytes as a tree
    // (texts and elements) plus its XML text. Past it the read fails; decoding shares the dictionary's names, so
    // only a document built to amplify gets there.
    static constexpr std::uint64_t BUDGET_FACTOR = 1000;
    static constexpr std::uint64_t BUDGET_SLACK = std::uint64_t(1) << 20;

    // The budget in bytes; unset: the default for the input's size.
    std::optional<std::uint64_t> maxBytes;
    // Where warnings would go (null: Diagnostics::standard()); the XML readers have none today.
    Diagnostics* diagnostics = nullptr;
};

// The magic that opens a packed document.
inline constexpr std::uint32_t packedXmlHeader = 0x62A14E45;
// Records nested deeper than this fail instead of exhausting the stack.
inline constexpr int maxXmlDepth = 256;

// The descriptors of a packed element record: where each value ends and its type.
struct PackedDataDescriptor {
    std::uint32_t end = 0;
    std::uint32_t type = 0;
};
struct PackedElementDescriptor {
    std::uint16_t name_index = 0;
    PackedDataDescriptor descriptor;
};


// The tree of packed or plain XML in memory; name is the source for messages. The tree keeps no reference to bytes.
Element readXml(ByteView bytes, std::string_view name, const XmlOptions& options = {});
// The tree of a packed or plain XML file.
Element readXml(const std::filesystem::path& input_file);
Element readXml(const std::filesystem::path& input_file, const XmlOptions& options);
// Decodes input_file completely, then writes its tree as XML text to output_file (atomically).
void unpackXml(const std::filesystem::path& input_file, const std::filesystem::path& output_file);
void unpackXml(const std::filesystem::path& input_file, const std::filesystem::path& output_file,
               const XmlOptions& options);
// The XML text of a tree: UTF-8, no declaration, no added whitespace.
std::string toXmlText(const Element& root);
// The same for reading: two spaces a level, a line per element, a line break at the end. Whitespace between
// elements (the tails of plain XML) is not kept.
std::string toIndentedXmlText(const Element& root);

}  // namespace varn
