// Classic forms of the XML reader: XmlUnpacker, which reads a byte stream, and the steps of its read for callers
// that walk a packed document themselves; each a thin forward over the byte path of readXml (XmlUnpacker.hpp).
#pragma once

#include "varn/core/ByteStream.hpp"
#include "varn/xml/Element.hpp"
#include "varn/xml/XmlUnpacker.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace varn {

namespace detail {
class PackedReader;
}

class XmlUnpacker {
public:
    static constexpr std::uint32_t PACKED_HEADER = packedXmlHeader;
    static constexpr int MAX_DEPTH = maxXmlDepth;

    using DataDescriptor = PackedDataDescriptor;
    using ElementDescriptor = PackedElementDescriptor;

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

}  // namespace varn
