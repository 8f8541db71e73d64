#include "varn/xml/detail/PackedReader.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/Number.hpp"
#include "varn/core/Utf8.hpp"

#include <fmt/format.h>
#include <charconv>
#include <cstring>
#include <new>

namespace varn::detail {

namespace {

// A descriptor's low 28 bits are the value's end and its high four bits the type: 0x10000005 is
// type 1 ending at 5.
constexpr std::uint32_t END_MASK = 0x0FFFFFFF;
// The longest text of one f32 in fixed-point with six decimals ("-340282346638528859811704183484516925440.000000"),
// with its separator.
constexpr std::size_t FLOAT_TEXT_MAX = 48;
// What the XML text adds to an element around its tag and text: "<", ">", "</", ">".
constexpr std::uint64_t ELEMENT_MARKUP = 5;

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

void writeBase64(char* p, ByteView bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    // Six bytes a step from one 8-byte load: eight characters from four lookups, stored at once.
    for (; i + 8 <= bytes.size(); i += 6) {
        // The load takes eight bytes but the step uses six, which is why the loop needs eight
        // left. The swap puts the first input byte on top on a little-endian machine, so the four
        // shifts pick 12-bit groups in input order; the low 16 bits are read again in the next
        // step.
        std::uint64_t v;
        std::memcpy(&v, in + i, 8);
        if constexpr (std::endian::native == std::endian::little) {
            v = __builtin_bswap64(v);
        }
        char chars[8];
        std::memcpy(chars, base64Pairs.pairs[(v >> 52) & 0xFFF], 2);
        std::memcpy(chars + 2, base64Pairs.pairs[(v >> 40) & 0xFFF], 2);
        std::memcpy(chars + 4, base64Pairs.pairs[(v >> 28) & 0xFFF], 2);
        std::memcpy(chars + 6, base64Pairs.pairs[(v >> 16) & 0xFFF], 2);
        std::memcpy(p, chars, 8);
        p += 8;
    }
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        std::memcpy(p, base64Pairs.pairs[v >> 12], 2);
        std::memcpy(p + 2, base64Pairs.pairs[v & 0xFFF], 2);
        p += 4;
    }
    std::size_t left = bytes.size() - i;
    if (left > 0) {
        // One or two bytes remain, filled up with zero bits: the single byte 0x4D gives TQ==, the
        // bytes 0x4D 0x61 give TWE=.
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

// Most strings are short and ASCII: cheaper to see than to hand to the UTF-8 check.
bool isAscii(std::string_view text) {
    std::uint64_t bits = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        bits |= word;
    }
    for (; i < text.size(); ++i) {
        bits |= static_cast<unsigned char>(text[i]);
    }
    // A byte of 0x80 or more leaves its top bit set whichever of the eight positions it was in;
    // bytes from the second loop land in the lowest one.
    return (bits & 0x8080808080808080u) == 0;
}

bool isNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}

bool isNameChar(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Dictionary bytes are ASCII, so an XML name here is a letter, '_' or ':' followed by those, digits, '-' and '.'.
bool isXmlName(std::string_view name) {
    if (name.empty() || !isNameStart(name[0])) {
        return false;
    }
    for (char c : name) {
        if (!isNameChar(c)) {
            return false;
        }
    }
    return true;
}

// The name as it can go into a message: control characters as C escapes.
std::string printable(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

bool isDictionaryName(std::string_view name) {
    return isXmlName(name);
}

// Unless maxBytes is set, the budget grows with the input: 1000 bytes give 1000 * 1000 + 1,048,576
// = 2,048,576. The cursor looks into bytes, so they must outlive the reader.
PackedReader::PackedReader(ByteView bytes, std::string_view name, const XmlOptions& options)
    : cursor(bytes, 0, name),
      arena_(std::make_unique<Arena>()),
      limit_(options.maxBytes.value_or(XmlOptions::BUDGET_FACTOR * bytes.size() + XmlOptions::BUDGET_SLACK)) {}

void PackedReader::overBudget() const {
    throw Error(ErrorKind::limit,
                fmt::format("the tree and its XML text would take more than the limit of {} bytes", limit_),
                std::string(cursor.source()), cursor.offset());
}

std::string_view PackedReader::keep(std::string_view text) {
    char* p = arena_->chars(text.size());
    if (!text.empty()) {
        std::memcpy(p, text.data(), text.size());
    }
    return {p, text.size()};
}

Element PackedReader::readDocument() {
    if (!isPacked()) {
        cursor.fail("not packed XML");
    }
    // Byte 4, right after the header, is passed over unread; the dictionary starts at 5.
    cursor.seek(5);
    readDictionary();
    Element root;
    root.tag = XmlText::shared("root");
    // The 8 is the tag root written twice, in the start and the end tag.
    charge(sizeof(Element) + ELEMENT_MARKUP + 8);
    depth_ = 0;
    readElement(root);
    // The tree's texts and children lie in the arena, and root is returned beyond the reader's
    // life, so it has to keep that storage.
    keepIn(root);
    return root;
}

bool PackedReader::isPacked() {
    cursor.seek(0);
    return cursor.u32("magic") == packedXmlHeader;
}

// An empty name ends the list: the bytes a, b, 0, c, 0, 0 give the two names ab and c. A name's
// position is the index the records use, so none can be left out without shifting those after it.
void PackedReader::readDictionary() {
    dict.clear();
    for (;;) {
        std::uint64_t start = cursor.offset();
        std::string_view name = readASCIIZ();
        if (name.empty()) {
            return;
        }
        if (!isXmlName(name)) {
            cursor.failAt(fmt::format("dictionary name {} '{}' is not an XML name", dict.size(), printable(name)),
                          start);
        }
        charge(name.size());
        dict.push_back(keep(name));
    }
}

// The result is a view of the input, not a copy. Without a zero byte the check covers the whole
// rest of the input, so a non-ASCII byte is reported ahead of the missing end.
std::string_view PackedReader::readASCIIZ() {
    std::uint64_t start = cursor.offset();
    ByteView rest = cursor.data().subspan(cursor.pos());
    const auto* first = reinterpret_cast<const unsigned char*>(rest.data());
    const auto* zero = static_cast<const unsigned char*>(std::memchr(first, 0, rest.size()));
    std::size_t length = zero != nullptr ? static_cast<std::size_t>(zero - first) : rest.size();
    for (std::size_t i = 0; i < length; ++i) {
        if (first[i] >= 0x80) {
            cursor.failAt(fmt::format("dictionary name holds the byte 0x{:02X}, not ASCII", first[i]), start + i);
        }
    }
    if (zero == nullptr) {
        throw Error(ErrorKind::truncated, "dictionary name not ended before the end of the file",
                    std::string(cursor.source()), start);
    }
    std::string_view name = cursor.text(length);
    cursor.skip(1);
    return name;
}

void PackedReader::setDictionary(const std::vector<std::string>& names) {
    dict.clear();
    for (const std::string& name : names) {
        dict.push_back(keep(name));
    }
}

void PackedReader::readElement(Element& base) {
    struct Level {
        int& depth;
        ~Level() { --depth; }
    } level{++depth_};
    if (depth_ > maxXmlDepth) {
        cursor.fail(fmt::format("element records nested deeper than {} levels", maxXmlDepth));
    }
    std::uint16_t count = cursor.u16("children count");
    DataDescriptor own = readDataDescriptor();
    // The child entries are checked here and decoded in place below, so a record costs no list of its own.
    std::size_t entries = cursor.pos();
    if (std::size_t(count) * 6 <= cursor.remaining()) {
        cursor.skip(std::size_t(count) * 6);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            if (cursor.atEnd()) {
                cursor.fail("Failed to read element descriptors");
            }
            cursor.skip(2, "name index");
            readDataDescriptor();
        }
    }
    const std::byte* entry = cursor.data().data() + entries;

    // The children are made before any value is read, each keeping its descriptor until its value is read: from
    // here on the reader never looks back at the bytes behind it.
    Element* block = nullptr;
    if (count > 0) {
        charge(std::uint64_t(count) * (sizeof(Element) + ELEMENT_MARKUP));
        block = arena_->allocate<Element>(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t nameIndex = Cursor::decode<std::uint16_t>(entry + 6 * i);
            if (nameIndex >= dict.size()) {
                cursor.failAt(fmt::format("name index {} outside the dictionary of {} names", nameIndex, dict.size()),
                              entries + 6 * i);
            }
            std::string_view name = dict[nameIndex];
            charge(2 * name.size());
            TreeAccess::stash(*TreeAccess::construct(block + i, name),
                              Cursor::decode<std::uint32_t>(entry + 6 * i + 2));
        }
    }
    std::uint32_t offset = readData(base, 0, own);
    if (count == 0) {
        return;
    }
    // A nested own record has put its children first; they join the block of this record's children.
    std::size_t before = base.children.size();
    if (before > 0) {
        Element* joined = arena_->allocate<Element>(before + count);
        for (std::size_t i = 0; i < before; ++i) {
            new (joined + i) Element(std::move(base.children[i]));
        }
        for (std::size_t i = 0; i < count; ++i) {
            new (joined + before + i) Element(std::move(block[i]));
        }
        block = joined;
    }
    base.children = ElementList();
    TreeAccess::adopt(base.children, block, before + count);
    for (std::size_t i = before; i < before + count; ++i) {
        std::uint32_t raw = TreeAccess::stashed(block[i]);
        offset = readData(block[i], offset, {raw & END_MASK, raw >> 28});
    }
}

PackedReader::DataDescriptor PackedReader::readDataDescriptor() {
    if (cursor.atEnd()) {
        cursor.fail("Failed to read data descriptor");
    }
    std::uint32_t raw = cursor.u32("data descriptor");
    return {raw & END_MASK, raw >> 28};
}

std::vector<PackedReader::ElementDescriptor> PackedReader::readElementDescriptors(std::size_t count) {
    std::vector<ElementDescriptor> out;
    // Room is reserved only when the input can hold that many 6-byte entries, so a false count
    // fails in the loop without a large allocation first.
    if (count * 6 <= cursor.remaining()) {
        out.reserve(count);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (cursor.atEnd()) {
            cursor.fail("Failed to read element descriptors");
        }
        ElementDescriptor entry;
        entry.name_index = cursor.u16("name index");
        entry.descriptor = readDataDescriptor();
        out.push_back(entry);
    }
    return out;
}

// Reads the value at the cursor and returns its end as the offset for the next call. A nested
// record (type 0) finds its own extent as it is read, so its end is passed on without being
// compared with offset.
std::uint32_t PackedReader::readData(Element& element, std::uint32_t offset, const DataDescriptor& descriptor) {
    if (descriptor.type == 0) {
        readElement(element);
        return descriptor.end;
    }
    if (descriptor.type > 5) {
        cursor.fail(fmt::format("Unknown element type: {}", descriptor.type));
    }
    // Keeps the unsigned subtraction below from wrapping around; equal ends are fine and mean an
    // empty value.
    if (descriptor.end < offset) {
        cursor.fail(fmt::format("value ends at {}, before the previous value's end {}", descriptor.end, offset));
    }
    std::size_t length = descriptor.end - offset;
    std::string_view text;
    switch (descriptor.type) {
        case 1:
            text = readString(length);
            break;
        case 2: {
            char digits[24];
            char* end = std::visit([&](auto v) { return std::to_chars(digits, digits + sizeof digits, v).ptr; },
                                   readNumber(length));
            text = keep({digits, static_cast<std::size_t>(end - digits)});
            // Charges the stored copy; readString, readFloat and readBase64 do this themselves,
            // and the boolean texts are literals that take no storage.
            charge(text.size());
            break;
        }
        case 3:
            text = readFloat(length);
            break;
        case 4:
            text = readBoolean(length) != 0 ? "1" : "0";
            break;
        case 5:
            text = readBase64(length);
            break;
    }
    // The text is held once in the tree and written once in the XML text.
    charge(text.size());
    element.text = XmlText::shared(text);
    // The callback may discard input before the cursor, which works because texts, names and
    // descriptors have been copied out by now. releaseAt_ keeps the calls at least RELEASE_STEP
    // bytes apart.
    if (cursor.pos() >= releaseAt_ && release_ != nullptr) {
        release_(releaseContext_, cursor.pos());
        releaseAt_ = cursor.pos() + RELEASE_STEP;
    }
    return descriptor.end;
}

std::string_view PackedReader::readString(std::size_t length) {
    // A string cut short by the end of the file keeps the bytes that are there.
    std::uint64_t start = cursor.offset();
    std::string_view text = cursor.text(std::min(length, cursor.remaining()));
    if (!isAscii(text) && !isValidUtf8(text)) {
        cursor.failAt("string value is not valid UTF-8", start);
    }
    charge(text.size());
    return keep(text);
}

// A length of 0 is the number 0. One byte 0xFF gives -1, two bytes 0xFF 0xFF give 65535, and a
// length such as 3 fails.
std::variant<std::int64_t, std::uint64_t> PackedReader::readNumber(std::size_t length) {
    switch (length) {
        case 0:
            return std::uint64_t{0};
        case 1:
            return std::int64_t{cursor.i8("integer value")};
        case 2:
            return std::uint64_t{cursor.u16("integer value")};
        case 4:
            return std::uint64_t{cursor.u32("integer value")};
        case 8:
            return std::uint64_t{cursor.u64("integer value")};
        default:
            cursor.fail("Uknown number length");
    }
}

std::string_view PackedReader::readFloat(std::size_t length) {
    std::size_t count = length / 4;
    // Checked before the arena allocation, so its size is bounded by bytes really present. A
    // length of 14 gives 3 floats and 2 bytes passed over; below 4 the text is empty.
    cursor.need(count * 4, "float value");
    if (count == 0) {
        cursor.skip(std::min(length, cursor.remaining()));
        return {};
    }
    // Room for the longest texts, given back once the numbers are written: no second pass, no copy.
    char* start = arena_->chars(count * FLOAT_TEXT_MAX + FIXED6_MAX_CHARS);
    char* p = start;
    const std::byte* in = cursor.bytes(count * 4).data();
    for (std::size_t i = 0; i < count; ++i) {
        p = writeFixed6(p, std::bit_cast<float>(Cursor::decode<std::uint32_t>(in + 4 * i)));
        *p++ = ' ';
    }
    // Drops the space after the last number; count is at least 1 here. giveBack returns the unused
    // rest, so nothing else may be taken from the arena between chars and this call.
    --p;
    arena_->giveBack(p);
    std::size_t size = static_cast<std::size_t>(p - start);
    charge(size);
    // The one to three bytes that make no whole float are passed over, so the next value starts where it should.
    cursor.skip(std::min(length % 4, cursor.remaining()));
    return {start, size};
}

// No bytes mean false, and of the byte values 1 alone is true: 2 reads as 0.
int PackedReader::readBoolean(std::size_t length) {
    if (length == 0) {
        return 0;
    }
    if (length != 1) {
        cursor.fail("Boolean with wrong length.");
    }
    return cursor.u8("boolean value") == 1 ? 1 : 0;
}

std::string_view PackedReader::readBase64(std::size_t length) {
    ByteView bytes = cursor.bytes(std::min(length, cursor.remaining()));
    // Rounds up to whole groups of three bytes: 5 bytes give 7 / 3 * 4 = 8 characters, and 0 bytes
    // give 0.
    std::size_t size = (bytes.size() + 2) / 3 * 4;
    charge(size);
    char* p = arena_->chars(size);
    writeBase64(p, bytes);
    return {p, size};
}

}  // namespace varn::detail
