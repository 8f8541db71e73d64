// Packed XML (the engine's binary form of XML) and plain XML text into an element tree, and the tree back into
// XML text. Safe for untrusted input: every malformed document ends in a varn::Error; nesting depth is capped, and
// what a packed document may expand to (its tree and its XML text) is limited to a budget in bytes.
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

namespace detail {
class PackedReader;
}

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

class XmlUnpacker {
public:
    static constexpr std::uint32_t PACKED_HEADER = 0x62A14E45;
    // Records nested deeper than this fail instead of exhausting the stack.
    static constexpr int MAX_DEPTH = 256;

    struct DataDescriptor {
        std::uint32_t end = 0;
        std::uint32_t type = 0;
    };
    struct ElementDescriptor {
        std::uint16_t name_index = 0;
        DataDescriptor descriptor;
    };

    XmlUnpacker();
    ~XmlUnpacker();
    XmlUnpacker(XmlUnpacker&&) noexcept;
    XmlUnpacker& operator=(XmlUnpacker&&) noexcept;

    // The root of the tree read from the stream (packed or plain XML). The stream stays the caller's.
    Element read(ByteStream& stream);

    // The steps of read, for callers that walk a document themselves: each reads from `stream` at its position and
    // leaves the stream after what it read. readElement and readData use `dict` as the dictionary.
    bool isPacked();
    std::vector<std::string> readDictionary();
    std::string readASCIIZ();
    void readElement(Element& base);
    DataDescriptor readDataDescriptor();
    std::vector<ElementDescriptor> readElementDescriptors(std::size_t count);
    std::uint32_t readData(Element& element, std::uint32_t offset, const DataDescriptor& descriptor);
    std::string readString(std::size_t length);
    // One byte is signed; two, four and eight bytes are unsigned.
    std::variant<std::int64_t, std::uint64_t> readNumber(std::size_t length);
    std::string readFloat(std::size_t length);
    int readBoolean(std::size_t length);
    std::string readBase64(std::size_t length);

    // The stream of the read in progress; absent between reads.
    ByteStream* stream = nullptr;
    // The dictionary of the last packed input read.
    std::vector<std::string> dict;

private:
    detail::PackedReader& steps();
    template <typename Step>
    auto step(Step&& f);

    Bytes stepBytes_;
    const ByteStream* stepStream_ = nullptr;
    std::unique_ptr<detail::PackedReader> steps_;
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
