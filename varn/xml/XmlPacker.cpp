#include "varn/xml/XmlPacker.hpp"
#include "varn/core/Platform.hpp"

#include "varn/core/Cursor.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Number.hpp"
#include "varn/core/Utf8.hpp"
#include "varn/core/detail/HugePages.hpp"
#include "varn/xml/XmlUnpacker.hpp"
#include "varn/xml/detail/PackedReader.hpp"
#include "varn/xml/detail/PlainParse.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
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

static_assert(std::endian::native == std::endian::little, "values are copied in their stored byte order");

void appendLe(std::string& out, std::uint64_t value, int width) {
    char bytes[8];
    std::memcpy(bytes, &value, 8);
    out.append(bytes, static_cast<std::size_t>(width));
}

void patchU32(std::string& out, std::size_t at, std::uint32_t value) {
    std::memcpy(out.data() + at, &value, 4);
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

// What a number written with at most nine integer digits and exactly six decimals is as a float.
enum class FloatText {
    same,     // value is the float nearest to it, and this is its fixed-six text
    other,    // value is the float nearest to it, whose fixed-six text is another
    unknown,  // another form, or the rare value that one rounding to double would put exactly halfway between
              // two floats, where rounding again could differ from rounding once
};

FloatText parseMillionths(std::string_view text, float& value) {
    const char* p = text.data();
    const char* end = p + text.size();
    bool negative = p != end && *p == '-';
    p += negative;
    const char* digits = p;
    std::uint64_t n = 0;
    for (; p != end && static_cast<unsigned>(*p - '0') < 10; ++p) {
        n = n * 10 + static_cast<unsigned>(*p - '0');
    }
    if (p == digits || p - digits > 9 || end - p != 7 || *p != '.') {
        return FloatText::unknown;
    }
    bool leadingZero = p - digits > 1 && *digits == '0';
    for (int k = 1; k <= 6; ++k) {
        auto digit = static_cast<unsigned>(p[k] - '0');
        if (digit > 9) {
            return FloatText::unknown;
        }
        n = n * 10 + digit;
    }
    // Both operands are exact doubles (n is below 10^15), so the quotient is the exact value rounded once.
    double rounded = static_cast<double>(n) / 1e6;
    if ((std::bit_cast<std::uint64_t>(rounded) & 0x1FFFFFFF) == 0x10000000) {
        return FloatText::unknown;
    }
    auto single = static_cast<float>(rounded);
    value = negative ? -single : single;
    // The text shows the sign as the float's text does; the rest is its millionths without leading zeros.
    std::uint64_t shown = 0;
    if (!detail::millionthsOf(single, shown)) {
        return FloatText::unknown;
    }
    return shown == n && !leadingZero ? FloatText::same : FloatText::other;
}

// Numbers in fixed-point with six decimals joined by single blanks, each exactly what its f32 unpacks to.
bool floatBytes(std::string_view text, std::string& raw) {
    if (text.empty()) {
        return false;
    }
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
        FloatText form = parseMillionths(piece, value);
        bool same = form == FloatText::same;
        if (form == FloatText::unknown) {
            auto [end, ec] =
                std::from_chars(piece.data(), piece.data() + piece.size(), value, std::chars_format::fixed);
            same = ec == std::errc() && end == piece.data() + piece.size() &&
                   std::string_view(buffer, static_cast<std::size_t>(writeFixed6(buffer, value) - buffer)) == piece;
        }
        if (!same) {
            raw.resize(start);
            return false;
        }
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        appendLe(raw, bits, 4);
        if (blank == std::string_view::npos) {
            return true;
        }
        at = blank + 1;
    }
}

// The value of each Base64 character; -1 for every other byte.
constexpr std::array<std::int8_t, 256> BASE64_VALUES = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) {
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return values;
}();

// Base64 that encodes back to the same text: whole quads, padding only at the end, unused bits zero. Only texts
// with a '+', a '/' or padding count: a word such as "true" or "lambert1" is Base64 too, but a string to its readers.
// One pass over the text, four characters to three bytes at a time.
bool blobBytes(std::string_view text, std::string& raw) {
    if (text.empty() || text.size() % 4 != 0) {
        return false;
    }
    std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    std::size_t chars = text.size() - padding;
    std::size_t start = raw.size();
    raw.resize(start + chars * 3 / 4 + 3);
    char* out = raw.data() + start;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    int invalid = 0;   // below zero once any character is not Base64
    int marks = padding != 0 ? 1 : 0;  // a '+' or '/' seen, or padding
    std::size_t i = 0;
    for (; i + 4 <= chars; i += 4) {
        int a = BASE64_VALUES[in[i]], b = BASE64_VALUES[in[i + 1]], c = BASE64_VALUES[in[i + 2]],
            d = BASE64_VALUES[in[i + 3]];
        if ((a | b | c | d) < 0) {  // most strings of whole quads end here at their first character
            raw.resize(start);
            return false;
        }
        marks |= (a >= 62) | (b >= 62) | (c >= 62) | (d >= 62);
        auto bits = static_cast<std::uint32_t>(a) << 18 | static_cast<std::uint32_t>(b) << 12 |
                    static_cast<std::uint32_t>(c) << 6 | static_cast<std::uint32_t>(d);
        out[0] = static_cast<char>(bits >> 16);
        out[1] = static_cast<char>(bits >> 8);
        out[2] = static_cast<char>(bits);
        out += 3;
    }
    // The two or three characters before the padding: one or two bytes, and bits that must be zero.
    std::uint32_t bits = 0;
    int held = 0;
    for (; i < chars; ++i) {
        int v = BASE64_VALUES[in[i]];
        invalid |= v;
        marks |= v >= 62;
        bits = (bits << 6) | static_cast<std::uint32_t>(v & 63);
        held += 6;
        if (held >= 8) {
            held -= 8;
            *out++ = static_cast<char>((bits >> held) & 0xFF);
        }
    }
    if (invalid < 0 || marks == 0 || (bits & ((1u << held) - 1)) != 0) {
        raw.resize(start);
        return false;
    }
    raw.resize(static_cast<std::size_t>(out - raw.data()));
    return true;
}

// Where an element stands, made into its path text only for an error: the packer walks every element.
struct PathStep {
    const PathStep* parent;
    std::string_view tag;

    std::string text() const {
        return parent == nullptr ? std::string(tag) : fmt::format("{}/{}", parent->text(), tag);
    }
};

// The packer reads a document through one of two views: the element tree, or the parser's nodes of a plain XML
// text, which spares making the tree. Both give an element's tag, its first attribute, its own text (the text
// before its first child element), whether the texts after its children are only white space, and its children.
struct TreeNode {
    const Element& e;

    std::string_view tag() const { return e.tag.view(); }
    std::optional<std::string_view> firstAttribute() const {
        if (e.attributes().empty()) {
            return std::nullopt;
        }
        return e.attributes()[0].name;
    }
    std::string_view text(std::string&) const { return e.text.view(); }
    bool tailsOnlySpace() const {
        return std::all_of(e.children.begin(), e.children.end(),
                           [](const Element& child) { return onlySpace(child.tail().view()); });
    }
    std::size_t childCount() const { return e.children.size(); }
    template <typename F>
    void eachChild(F&& f) const {
        for (const Element& child : e.children) {
            f(TreeNode{child});
        }
    }
};

// Comments and processing instructions drop out; the pieces of text before the first child element are joined,
// as the tree of the text would hold them. One pass over the node's children finds all the packer asks.
struct ParsedNode {
    pugi::xml_node node;
    std::string_view name;
    std::size_t children = 0;
    bool tailsSpace = true;
    std::string_view own;  // where it stands, or in joined
    std::string joined;

    explicit ParsedNode(pugi::xml_node n) : node(n), name(n.name()) {
        bool afterChild = false;
        bool any = false;
        bool several = false;
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
            pugi::xml_node_type type = c.type();
            if (type == pugi::node_element) {
                ++children;
                afterChild = true;
            } else if (type == pugi::node_pcdata || type == pugi::node_cdata) {
                std::string_view value = c.value();
                if (afterChild) {
                    tailsSpace = tailsSpace && onlySpace(value);
                } else if (!any) {
                    own = value;
                    any = true;
                } else {
                    if (!several) {
                        joined.assign(own);
                        several = true;
                    }
                    joined += value;
                }
            }
        }
        if (several) {
            own = joined;
        }
    }
    ParsedNode(const ParsedNode&) = delete;
    ParsedNode& operator=(const ParsedNode&) = delete;

    std::string_view tag() const { return name; }
    std::optional<std::string_view> firstAttribute() const {
        pugi::xml_attribute a = node.first_attribute();
        if (!a) {
            return std::nullopt;
        }
        return std::string_view(a.name());
    }
    std::string_view text(std::string&) const { return own; }
    bool tailsOnlySpace() const { return tailsSpace; }
    std::size_t childCount() const { return children; }
    template <typename F>
    void eachChild(F&& f) const {
        for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
            if (n.type() == pugi::node_element) {
                f(ParsedNode(n));
            }
        }
    }
};

// Names are looked up as they stand in the text, without a string made for each.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};

class Packer {
public:
    Packer(const PackOptions& options) : options_(options) {}

    // The header and dictionary, and after them the root's record: two pieces, so that a file takes them as they
    // are, without joining them.
    // sizeHint: about how many bytes the record takes, reserved up front (untouched room costs no memory).
    template <typename Node>
    std::pair<std::string, std::string> pack(const Node& root, std::string_view rootTag, std::size_t sizeHint = 0) {
        std::string body;
        body.reserve(sizeHint);
        detail::adviseHugePages(body.data(), body.capacity());
        writeRecord(root, body, PathStep{nullptr, rootTag}, 1);
        std::string head;
        appendLe(head, packedXmlHeader, 4);
        head += '\0';
        for (const std::string& name : names_) {
            head += name;
            head += '\0';
        }
        head += '\0';
        return {std::move(head), std::move(body)};
    }

private:
    [[noreturn]] void fail(const PathStep& path, const std::string& what, ErrorKind kind = ErrorKind::invalid) {
        throw Error(kind, fmt::format("element '{}': {}", path.text(), what), options_.name);
    }

    std::uint16_t nameIndex(std::string_view tag, const PathStep& path) {
        auto found = index_.find(tag);
        if (found != index_.end()) {
            return found->second;
        }
        if (!detail::isDictionaryName(tag)) {
            fail(path, "the name is not an XML name of ASCII characters, which the packed form cannot hold");
        }
        if (names_.size() >= NAME_LIMIT) {
            fail(path, fmt::format("more than {} different names, past what the packed form can hold", NAME_LIMIT),
                 ErrorKind::limit);
        }
        auto i = static_cast<std::uint16_t>(names_.size());
        names_.emplace_back(tag);
        index_.emplace(names_.back(), i);
        return i;
    }

    template <typename Node>
    void checkShape(const Node& e, const PathStep& path) {
        if (std::optional<std::string_view> attribute = e.firstAttribute()) {
            fail(path, fmt::format("attribute '{}': the packed form holds no attributes", *attribute));
        }
        if (!e.tailsOnlySpace()) {
            fail(path, "text between child elements, which the packed form cannot hold");
        }
    }

    // Appends the element's own value in its typed form; returns the type code.
    std::uint32_t writeValue(std::string_view text, std::string& out, const PathStep& path) {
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

    template <typename Node>
    void writeRecord(const Node& e, std::string& out, const PathStep& path, int depth) {
        if (depth > maxXmlDepth) {
            fail(path, fmt::format("elements nested deeper than the {} levels the reader follows",
                                   maxXmlDepth),
                 ErrorKind::limit);
        }
        checkShape(e, path);
        std::size_t count = e.childCount();
        if (count > CHILDREN_LIMIT) {
            fail(path, fmt::format("{} children, past the {} a record can hold", count, CHILDREN_LIMIT),
                 ErrorKind::limit);
        }
        appendLe(out, count, 2);
        std::size_t descriptors = out.size();
        out.append(4 + 6 * count, '\0');
        std::size_t data = out.size();
        auto end = [&](const PathStep& where) {
            std::size_t length = out.size() - data;
            if (length > END_LIMIT) {
                fail(where, fmt::format("the record's values take {} bytes, past the {} the packed form can address",
                                        length, END_LIMIT),
                     ErrorKind::limit);
            }
            return static_cast<std::uint32_t>(length);
        };

        // White space before the first child is indentation when there are children.
        std::string scratch;
        std::string_view own = e.text(scratch);
        if (count > 0 && onlySpace(own)) {
            own = {};
        }
        std::uint32_t type = writeValue(own, out, path);
        patchU32(out, descriptors, end(path) | type << 28);

        std::size_t i = 0;
        e.eachChild([&](const Node& child) {
            PathStep childPath{&path, child.tag()};
            std::uint16_t name = nameIndex(child.tag(), childPath);
            std::uint32_t childType = ELEMENT;
            if (child.childCount() == 0) {
                checkShape(child, childPath);
                childType = writeValue(child.text(scratch), out, childPath);
            } else {
                writeRecord(child, out, childPath, depth + 1);
            }
            std::size_t at = descriptors + 4 + 6 * i++;
            out[at] = static_cast<char>(name & 0xFF);
            out[at + 1] = static_cast<char>(name >> 8);
            patchU32(out, at + 2, end(childPath) | childType << 28);
        });
    }

    const PackOptions& options_;
    std::vector<std::string> names_;
    std::unordered_map<std::string, std::uint16_t, NameHash, std::equal_to<>> index_;
};

}  // namespace

namespace {

void writePieces(const std::pair<std::string, std::string>& packed, const std::filesystem::path& output) {
    AtomicFile file(output);
    file.write(packed.first);
    file.write(packed.second);
    file.commit();
}

std::pair<std::string, std::string> packTree(const Element& root, const PackOptions& options) {
    return Packer(options).pack(TreeNode{root}, root.tag.value_or("root"));
}

// Fails as the reader of the text does when elements nest deeper than it follows.
void checkDepth(const pugi::xml_node& root, const std::string& name) {
    int depth = 0;  // of n
    for (pugi::xml_node n = root; n;) {
        if (n.type() == pugi::node_element && depth > maxXmlDepth) {
            throw Error(ErrorKind::limit, fmt::format("elements nested deeper than {} levels", maxXmlDepth), name);
        }
        if (n.type() == pugi::node_element && n.first_child()) {
            n = n.first_child();
            ++depth;
            continue;
        }
        while (n != root && !n.next_sibling()) {
            n = n.parent();
            --depth;
        }
        n = n == root ? pugi::xml_node() : n.next_sibling();
    }
}

// Plain XML straight from the parser, parsed in place in document; packed input through its tree.
std::pair<std::string, std::string> packDocument(Bytes& document, const PackOptions& options) {
    if (document.size() >= 4 && Cursor::decode<std::uint32_t>(document.data()) == packedXmlHeader) {
        return packTree(readXml(ByteView(document), options.name), options);
    }
    pugi::xml_document doc;
    pugi::xml_node root = detail::parsePlain(doc, document.data(), document.size(), options.name, true);
    try {
        // The packed form of a text is mostly smaller than the text: Base64 shrinks, markup becomes descriptors.
        return Packer(options).pack(ParsedNode(root), root.name(), document.size());
    } catch (const Error&) {
        // The reader of the text refuses a deeper document before anything else: only then is the depth looked
        // at, so a document that packs is walked once.
        checkDepth(root, options.name);
        throw;
    }
}

}  // namespace

std::string packXml(const Element& root, const PackOptions& options) {
    auto [head, body] = packTree(root, options);
    head += body;
    return head;
}

std::string packXml(Bytes document, const PackOptions& options) {
    auto [head, body] = packDocument(document, options);
    head += body;
    return head;
}

void writePackedXml(const Element& root, const std::filesystem::path& output, const PackOptions& options) {
    PackOptions named = options;
    if (named.name.empty()) {
        named.name = platform::utf8(output);
    }
    writePieces(packTree(root, named), output);
}

void writePackedXml(Bytes document, const std::filesystem::path& output, const PackOptions& options) {
    PackOptions named = options;
    if (named.name.empty()) {
        named.name = platform::utf8(output);
    }
    std::pair<std::string, std::string> packed = packDocument(document, named);
    Bytes().swap(document);  // the text is not needed any more while the file is written
    writePieces(packed, output);
}

}  // namespace varn
