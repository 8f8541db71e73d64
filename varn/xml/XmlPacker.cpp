/*
 * Turns an element tree into the packed binary form: a header, a table of element names, then
 * nested records. Packer walks the tree once from the root and writes the records into one growing
 * body, entering names in the table as it meets them, so the table is complete only when the walk
 * ends. A record opens with fixed-size descriptors that are filled in as its values arrive behind
 * them. With typedValues set, a text is stored as numbers or bytes if it passes the strict checks
 * for one of those forms; otherwise it stays a string.
 */
#include "varn/xml/XmlPacker.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Number.hpp"
#include "varn/core/Utf8.hpp"
#include "varn/xml/XmlUnpacker.hpp"
#include "varn/xml/detail/PackedReader.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace varn {

namespace {

// A descriptor keeps an end offset in its low 28 bits and the type code in the top 4, so a
// record's values may take at most 268435455 bytes.
constexpr std::uint32_t END_LIMIT = 0x0FFFFFFF;
constexpr std::size_t NAME_LIMIT = 65536;      // name indices are u16
constexpr std::size_t CHILDREN_LIMIT = 65535;  // a record's children count is u16

enum Type : std::uint32_t { ELEMENT = 0, STRING = 1, INTEGER = 2, FLOATS = 3, BLOB = 5 };

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool onlySpace(std::string_view text) {
    for (char c : text) {
        if (!isSpace(c)) {
            return false;
        }
    }
    return true;
}

void appendLe(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

void patchU32(std::string& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// The decimal texts the reader gives integers: "0", or an optional minus and digits without leading zeros.
bool integerBytes(std::string_view text, std::string& raw) {
    std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    // Turns away "", "-", "007" and "-0"; the last three would not come back from a number as the
    // same text.
    if (digits.empty() || (digits[0] == '0' && (digits.size() > 1 || text.size() > 1))) {
        return false;
    }
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    if (text[0] == '-') {
        std::int64_t v = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // Only the one-byte form is signed.
        if (ec != std::errc() || end != text.data() + text.size() || v < -128) {
            return false;
        }
        appendLe(raw, static_cast<std::uint64_t>(v), 1);
        return true;
    }
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return false;
    }
    // The one-byte form is signed, so it ends at 127: 127 takes one byte, 200 takes two (C8 00)
    // and 65536 takes four.
    int width = v <= 127 ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFFFFu ? 4 : 8;
    appendLe(raw, v, width);
    return true;
}

// Numbers in fixed-point with six decimals joined by single blanks, each exactly what its f32 unpacks to.
bool floatBytes(std::string_view text, std::string& raw) {
    if (text.empty()) {
        return false;
    }
    // Values are appended as they are read, so a failure part way cuts raw back to this length
    // before the next form is tried.
    std::size_t start = raw.size();
    char buffer[FIXED6_MAX_CHARS];
    for (std::size_t at = 0;;) {
        std::size_t blank = text.find(' ', at);
        std::string_view piece = text.substr(at, blank == std::string_view::npos ? std::string_view::npos : blank - at);
        if (piece.empty() || piece.size() > FIXED6_MAX_CHARS || piece.find('.') == std::string_view::npos) {
            raw.resize(start);
            return false;
        }
        float value = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value, std::chars_format::fixed);
        // The piece has to equal what writeFixed6 makes of the parsed float. 16777217.000000
        // becomes 16777216 as a float, so that text stays a string. A doubled or trailing blank
        // gives an empty piece, refused above.
        if (ec != std::errc() || end != piece.data() + piece.size() ||
            std::string_view(buffer, static_cast<std::size_t>(writeFixed6(buffer, value) - buffer)) != piece) {
            raw.resize(start);
            return false;
        }
        std::uint32_t bits = 0;
        // Going through an integer makes the bytes little-endian on any host: 0.500000 gives 00 00
        // 00 3F.
        std::memcpy(&bits, &value, 4);
        appendLe(raw, bits, 4);
        if (blank == std::string_view::npos) {
            return true;
        }
        at = blank + 1;
    }
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Base64 that encodes back to the same text: whole quads, padding only at the end, unused bits zero. Only texts
// with a '+', a '/' or padding count: a word such as "true" or "lambert1" is Base64 too, but a string to its readers.
bool blobBytes(std::string_view text, std::string& raw) {
    if (text.empty() || text.size() % 4 != 0 || text.find_first_of("+/=") == std::string_view::npos) {
        return false;
    }
    std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    std::size_t chars = text.size() - padding;
    std::size_t start = raw.size();
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < chars; ++i) {
        int v = base64Value(text[i]);
        if (v < 0) {
            raw.resize(start);
            return false;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            raw += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    // The held bits are those left over after the last whole byte. "QQ==" gives the byte 41 hex
    // and four zero bits, and passes; "QR==" leaves 0001, which encoding would not restore, and is
    // refused.
    if ((bits & ((1u << held) - 1)) != 0) {
        raw.resize(start);
        return false;
    }
    return true;
}

class Packer {
public:
    Packer(const PackOptions& options) : options_(options) {}

    std::string pack(const Element& root) {
        // The body is written first because that fills names_, which goes before it in the output.
        std::string body;
        // The root's tag serves here only to name it in error messages; it enters the table only
        // if a descendant bears it too.
        writeRecord(root, body, std::string(root.tag.value_or("root")), 1);
        std::string out;
        out.reserve(body.size() + 16 * names_.size() + 6);
        appendLe(out, XmlUnpacker::PACKED_HEADER, 4);
        out += '\0';
        for (const std::string& name : names_) {
            out += name;
            out += '\0';
        }
        out += '\0';
        out += body;
        return out;
    }

private:
    [[noreturn]] void fail(const std::string& path, const std::string& what, ErrorKind kind = ErrorKind::invalid) {
        throw Error(kind, fmt::format("element '{}': {}", path, what), options_.name);
    }

    std::uint16_t nameIndex(std::string_view tag, const std::string& path) {
        auto found = index_.find(std::string(tag));
        if (found != index_.end()) {
            return found->second;
        }
        if (!detail::isDictionaryName(tag)) {
            fail(path, "the name is not an XML name of ASCII characters, which the packed form cannot hold");
        }
        // Tested before adding, so the last index handed out is 65535 and the cast below loses
        // nothing.
        if (names_.size() >= NAME_LIMIT) {
            fail(path, fmt::format("more than {} different names, past what the packed form can hold", NAME_LIMIT),
                 ErrorKind::limit);
        }
        auto i = static_cast<std::uint16_t>(names_.size());
        names_.emplace_back(tag);
        index_.emplace(names_.back(), i);
        return i;
    }

    void checkShape(const Element& e, const std::string& path) {
        if (!e.attributes().empty()) {
            fail(path, fmt::format("attribute '{}': the packed form holds no attributes", e.attributes()[0].name));
        }
        // Tails are checked from the parent, as they lie between its children. White space there
        // passes and is not written.
        for (const Element& child : e.children) {
            if (!onlySpace(child.tail().view())) {
                fail(path, "text between child elements, which the packed form cannot hold");
            }
        }
    }

    // Appends the element's own value in its typed form; returns the type code.
    std::uint32_t writeValue(std::string_view text, std::string& out, const std::string& path) {
        // The three forms cannot overlap: a float needs a '.', a blob needs one of "+/=", and an
        // integer has neither. A failed try leaves out as it was, and empty text ends as a string
        // of no bytes.
        if (options_.typedValues) {
            if (integerBytes(text, out)) {
                return INTEGER;
            }
            if (floatBytes(text, out)) {
                return FLOATS;
            }
            if (blobBytes(text, out)) {
                return BLOB;
            }
        }
        if (!isValidUtf8(text)) {
            fail(path, "the text is not valid UTF-8");
        }
        out += text;
        return STRING;
    }

    void writeRecord(const Element& e, std::string& out, const std::string& path, int depth) {
        if (depth > XmlUnpacker::MAX_DEPTH) {
            fail(path, fmt::format("elements nested deeper than the {} levels the reader follows",
                                   XmlUnpacker::MAX_DEPTH),
                 ErrorKind::limit);
        }
        checkShape(e, path);
        std::size_t count = e.children.size();
        if (count > CHILDREN_LIMIT) {
            fail(path, fmt::format("{} children, past the {} a record can hold", count, CHILDREN_LIMIT),
                 ErrorKind::limit);
        }
        appendLe(out, count, 2);
        std::size_t descriptors = out.size();
        // Room for the record's own descriptor, 4 bytes, and 6 for each child: a u16 name index,
        // then a u32 with end and type. Positions are kept as offsets, since out may reallocate as
        // it grows.
        out.append(4 + 6 * count, '\0');
        std::size_t data = out.size();
        // Ends count from the first byte after this record's descriptors, so a value starts where
        // the one before it ended. A nested record counts from its own start.
        auto end = [&](const std::string& where) {
            std::size_t length = out.size() - data;
            if (length > END_LIMIT) {
                fail(where, fmt::format("the record's values take {} bytes, past the {} the packed form can address",
                                        length, END_LIMIT),
                     ErrorKind::limit);
            }
            return static_cast<std::uint32_t>(length);
        };

        // White space before the first child is indentation when there are children.
        std::string_view own = e.text.view();
        if (count > 0 && onlySpace(own)) {
            own = {};
        }
        std::uint32_t type = writeValue(own, out, path);
        // For typed children "7" and "abc" and no text of its own, the record gets 10000000 hex
        // here, then 20000001 for the integer ending at 1 and 10000004 for the string ending at 4.
        patchU32(out, descriptors, end(path) | type << 28);

        for (std::size_t i = 0; i < count; ++i) {
            const Element& child = e.children[i];
            std::string childPath = fmt::format("{}/{}", path, child.tag.view());
            std::uint16_t name = nameIndex(child.tag.view(), childPath);
            std::uint32_t childType = ELEMENT;
            // A childless child is stored as a bare value and not as a record: it does not count
            // towards the depth, and its white space is kept. The root is a record even without
            // children.
            if (child.children.empty()) {
                checkShape(child, childPath);
                childType = writeValue(child.text.view(), out, childPath);
            } else {
                writeRecord(child, out, childPath, depth + 1);
            }
            std::size_t at = descriptors + 4 + 6 * i;
            out[at] = static_cast<char>(name & 0xFF);
            out[at + 1] = static_cast<char>(name >> 8);
            patchU32(out, at + 2, end(childPath) | childType << 28);
        }
    }

    const PackOptions& options_;
    std::vector<std::string> names_;
    std::unordered_map<std::string, std::uint16_t> index_;
};

}  // namespace

std::string packXml(const Element& root, const PackOptions& options) {
    return Packer(options).pack(root);
}

void writePackedXml(const Element& root, const std::filesystem::path& output, const PackOptions& options) {
    PackOptions named = options;
    // With no name from the caller, errors carry the output path.
    if (named.name.empty()) {
        named.name = output.string();
    }
    // Packing finishes before the file is touched, so a tree that cannot be packed leaves output
    // as it was.
    std::string bytes = packXml(root, named);
    writeFileAtomic(output, bytes);
}

}  // namespace varn
