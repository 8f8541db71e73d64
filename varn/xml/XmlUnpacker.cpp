#include "varn/xml/XmlUnpacker.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Number.hpp"
#include "varn/core/Utf8.hpp"

#include <fmt/format.h>
#include <cstring>
#include <pugixml.hpp>

namespace varn {

namespace {

constexpr std::uint32_t END_MASK = 0x0FFFFFFF;

// Two Base64 characters for every 12-bit value, so each three bytes take two table lookups.
struct Base64Pairs {
    char pairs[4096][2];
    constexpr Base64Pairs() : pairs() {
        constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 4096; ++i) {
            pairs[i][0] = alphabet[i >> 6];
            pairs[i][1] = alphabet[i & 63];
        }
    }
};
constexpr Base64Pairs base64Pairs;

void appendBase64(std::string& out, ByteView bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t start = out.size();
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    char* p = out.data() + start;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        std::memcpy(p, base64Pairs.pairs[v >> 12], 2);
        std::memcpy(p + 2, base64Pairs.pairs[v & 0xFFF], 2);
        p += 4;
    }
    std::size_t left = bytes.size() - i;
    if (left > 0) {
        std::uint32_t v = std::uint32_t{in[i]} << 16;
        if (left == 2) {
            v |= std::uint32_t{in[i + 1]} << 8;
        }
        p[0] = alphabet[v >> 18];
        p[1] = alphabet[(v >> 12) & 63];
        p[2] = left == 2 ? alphabet[(v >> 6) & 63] : '=';
        p[3] = '=';
    }
}

// Builds the element tree from a parsed plain XML document: the text before the first child element is the
// element's text, the text after a child (up to the next one) is that child's tail; comments and processing
// instructions drop out.
class PlainBuilder {
public:
    explicit PlainBuilder(std::string_view source) : source_(source) {}

    void build(const pugi::xml_node& node, Element& out, int depth) {
        if (depth > XmlUnpacker::MAX_DEPTH) {
            throw Error(fmt::format("elements nested deeper than {} levels", XmlUnpacker::MAX_DEPTH),
                        std::string(source_));
        }
        out.tag = node.name();
        for (const pugi::xml_attribute& a : node.attributes()) {
            out.attributes().push_back({a.name(), a.value()});
        }
        std::optional<std::string>* pending = &out.text;
        for (const pugi::xml_node& child : node.children()) {
            switch (child.type()) {
                case pugi::node_pcdata:
                case pugi::node_cdata:
                    if (!*pending) {
                        pending->emplace();
                    }
                    (*pending)->append(child.value());
                    break;
                case pugi::node_element: {
                    Element& e = out.children.emplace_back();
                    build(child, e, depth + 1);
                    pending = &e.tail();
                    break;
                }
                default:
                    break;
            }
        }
    }

private:
    std::string_view source_;
};

Element readPlain(ByteView bytes, const std::string& source) {
    pugi::xml_document doc;
    unsigned options = pugi::parse_default | pugi::parse_ws_pcdata;
    pugi::xml_parse_result result = doc.load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_auto);
    if (!result) {
        throw Error(fmt::format("not valid XML: {}", result.description()), source,
                    static_cast<std::uint64_t>(result.offset));
    }
    pugi::xml_node root = doc.document_element();
    if (!root) {
        throw Error("not valid XML: no root element", source);
    }
    Element out;
    PlainBuilder(source).build(root, out, 0);
    return out;
}

void appendEscaped(std::string& out, std::string_view text, bool attribute) {
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                if (attribute) {
                    out += "&quot;";
                    break;
                }
                [[fallthrough]];
            default:
                out += c;
        }
    }
}

void appendXml(std::string& out, const Element& e) {
    out += '<';
    out += e.tag;
    for (const Attribute& a : e.attributes()) {
        out += ' ';
        out += a.name;
        out += "=\"";
        appendEscaped(out, a.value, true);
        out += '"';
    }
    bool hasText = e.text && !e.text->empty();
    if (!hasText && e.children.empty()) {
        out += " />";
    } else {
        out += '>';
        if (hasText) {
            appendEscaped(out, *e.text, false);
        }
        for (const Element& child : e.children) {
            appendXml(out, child);
        }
        out += "</";
        out += e.tag;
        out += '>';
    }
    if (const auto& tail = e.tail(); tail) {
        appendEscaped(out, *tail, false);
    }
}

}  // namespace

Element XmlUnpacker::read(ByteStream& input) {
    stream = &input;
    struct Release {
        XmlUnpacker* self;
        ~Release() {
            self->stream = nullptr;
            self->bytes_.clear();
            self->bytes_.shrink_to_fit();
            self->cursor_ = Cursor();
        }
    } release{this};

    // Bytes already in memory are decoded where they are; others are read whole first.
    if (auto* memory = dynamic_cast<MemoryStream*>(&input)) {
        cursor_ = Cursor(memory->view(), 0, input.name());
        input.seek(0, Whence::End);
    } else {
        input.seek(0);
        bytes_ = input.readAll();
        cursor_ = Cursor(bytes_, 0, input.name());
    }
    if (!isPacked()) {
        return readPlain(cursor_.data(), input.name());
    }
    cursor_.seek(5);
    dict = readDictionary();
    Element root("root");
    depth_ = 0;
    readElement(root);
    return root;
}

bool XmlUnpacker::isPacked() {
    cursor_.seek(0);
    return cursor_.u32("magic") == PACKED_HEADER;
}

std::vector<std::string> XmlUnpacker::readDictionary() {
    std::vector<std::string> names;
    for (;;) {
        std::string name = readASCIIZ();
        if (name.empty()) {
            return names;
        }
        names.push_back(std::move(name));
    }
}

std::string XmlUnpacker::readASCIIZ() {
    std::string name;
    std::uint64_t start = cursor_.offset();
    for (;;) {
        if (cursor_.atEnd()) {
            cursor_.failAt("dictionary name not ended before the end of the file", start);
        }
        std::uint8_t c = cursor_.u8();
        if (c == 0) {
            return name;
        }
        if (c >= 0x80) {
            cursor_.failAt(fmt::format("dictionary name holds the byte 0x{:02X}, not ASCII", c), cursor_.offset() - 1);
        }
        name += static_cast<char>(c);
    }
}

void XmlUnpacker::readElement(Element& base) {
    if (++depth_ > MAX_DEPTH) {
        cursor_.fail(fmt::format("element records nested deeper than {} levels", MAX_DEPTH));
    }
    std::uint16_t count = cursor_.u16("children count");
    DataDescriptor own = readDataDescriptor();
    // The child entries are checked here and decoded in place below, so a record costs no list of its own.
    std::size_t entries = cursor_.pos();
    for (std::size_t i = 0; i < count; ++i) {
        if (cursor_.atEnd()) {
            cursor_.fail("Failed to read element descriptors");
        }
        cursor_.skip(2, "name index");
        readDataDescriptor();
    }
    ByteView data = cursor_.data();

    std::uint32_t offset = readData(base, 0, own);
    base.children.reserve(base.children.size() + count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::byte* entry = data.data() + entries + 6 * i;
        std::uint16_t nameIndex = Cursor::decode<std::uint16_t>(entry);
        std::uint32_t raw = Cursor::decode<std::uint32_t>(entry + 2);
        if (nameIndex >= dict.size()) {
            cursor_.failAt(fmt::format("name index {} outside the dictionary of {} names", nameIndex, dict.size()),
                           entries + 6 * i);
        }
        base.children.emplace_back(dict[nameIndex]);
        offset = readData(base.children.back(), offset, {raw & END_MASK, raw >> 28});
    }
    --depth_;
}

XmlUnpacker::DataDescriptor XmlUnpacker::readDataDescriptor() {
    if (cursor_.atEnd()) {
        cursor_.fail("Failed to read data descriptor");
    }
    std::uint32_t raw = cursor_.u32("data descriptor");
    return {raw & END_MASK, raw >> 28};
}

std::vector<XmlUnpacker::ElementDescriptor> XmlUnpacker::readElementDescriptors(std::size_t count) {
    std::vector<ElementDescriptor> out;
    if (count * 6 <= cursor_.remaining()) {
        out.reserve(count);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (cursor_.atEnd()) {
            cursor_.fail("Failed to read element descriptors");
        }
        ElementDescriptor entry;
        entry.name_index = cursor_.u16("name index");
        entry.descriptor = readDataDescriptor();
        out.push_back(entry);
    }
    return out;
}

std::uint32_t XmlUnpacker::readData(Element& element, std::uint32_t offset, const DataDescriptor& descriptor) {
    if (descriptor.type == 0) {
        readElement(element);
        return descriptor.end;
    }
    if (descriptor.type > 5) {
        cursor_.fail(fmt::format("Unknown element type: {}", descriptor.type));
    }
    if (descriptor.end < offset) {
        cursor_.fail(fmt::format("value ends at {}, before the previous value's end {}", descriptor.end, offset));
    }
    std::size_t length = descriptor.end - offset;
    switch (descriptor.type) {
        case 1:
            element.text = readString(length);
            break;
        case 2:
            element.text = std::visit([](auto v) { return std::to_string(v); }, readNumber(length));
            break;
        case 3:
            element.text = readFloat(length);
            break;
        case 4:
            element.text.emplace(1, readBoolean(length) != 0 ? '1' : '0');
            break;
        case 5:
            element.text = readBase64(length);
            break;
    }
    return descriptor.end;
}

std::string XmlUnpacker::readString(std::size_t length) {
    // A string cut short by the end of the file keeps the bytes that are there.
    std::uint64_t start = cursor_.offset();
    std::string_view text = cursor_.text(std::min(length, cursor_.remaining()));
    if (!isValidUtf8(text)) {
        cursor_.failAt("string value is not valid UTF-8", start);
    }
    return std::string(text);
}

std::variant<std::int64_t, std::uint64_t> XmlUnpacker::readNumber(std::size_t length) {
    switch (length) {
        case 0:
            return std::uint64_t{0};
        case 1:
            return std::int64_t{cursor_.i8("integer value")};
        case 2:
            return std::uint64_t{cursor_.u16("integer value")};
        case 4:
            return std::uint64_t{cursor_.u32("integer value")};
        case 8:
            return std::uint64_t{cursor_.u64("integer value")};
        default:
            cursor_.fail("Uknown number length");
    }
}

std::string XmlUnpacker::readFloat(std::size_t length) {
    std::size_t count = length / 4;
    cursor_.need(count * 4, "float value");
    std::string out;
    out.reserve(count * 16);  // room for most floats, so the text grows at most once
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            out += ' ';
        }
        appendFixed6(out, cursor_.f32());
    }
    // The one to three bytes that make no whole float are passed over, so the next value starts where it should.
    cursor_.skip(std::min(length % 4, cursor_.remaining()));
    return out;
}

int XmlUnpacker::readBoolean(std::size_t length) {
    if (length == 0) {
        return 0;
    }
    if (length != 1) {
        cursor_.fail("Boolean with wrong length.");
    }
    return cursor_.u8("boolean value") == 1 ? 1 : 0;
}

std::string XmlUnpacker::readBase64(std::size_t length) {
    std::string out;
    appendBase64(out, cursor_.bytes(std::min(length, cursor_.remaining())));
    return out;
}

Element readXml(const std::filesystem::path& input_file) {
    FileStream stream(input_file);
    try {
        return XmlUnpacker().read(stream);
    } catch (const Error& e) {
        throw e.withFile(input_file.string());
    }
}

std::string toXmlText(const Element& root) {
    std::string out;
    appendXml(out, root);
    return out;
}

void unpackXml(const std::filesystem::path& input_file, const std::filesystem::path& output_file) {
    std::string text = toXmlText(readXml(input_file));
    writeFileAtomic(output_file, text);
}

}  // namespace varn
