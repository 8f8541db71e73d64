// Packed XML (the engine's binary form of XML) and plain XML text into an element tree, and the tree back into
// XML text. Safe for untrusted input: every malformed document ends in a varn::Error; nesting depth is capped.
#pragma once

#include "varn/core/ByteStream.hpp"
#include "varn/core/Cursor.hpp"
#include "varn/xml/Element.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace varn {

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

    XmlUnpacker() = default;

    // The root of the tree read from the stream (packed or plain XML). The stream stays the caller's.
    Element read(ByteStream& stream);

    // The steps of read; they work on the bytes of the stream being read.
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
    Bytes bytes_;
    Cursor cursor_;
    int depth_ = 0;
};

// The tree of a packed or plain XML file.
Element readXml(const std::filesystem::path& input_file);
// Decodes input_file completely, then writes its tree as XML text to output_file (atomically).
void unpackXml(const std::filesystem::path& input_file, const std::filesystem::path& output_file);
// The XML text of a tree: UTF-8, no declaration, no added whitespace.
std::string toXmlText(const Element& root);

}  // namespace varn
