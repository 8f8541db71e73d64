/*
 * Packs a tree of nodes into one byte string in two passes: the first numbers each distinct child
 * tag, the second builds the records from the leaves up and looks those numbers up. Both passes
 * share one Packer, so collect must have run over the same tree before record does. The static
 * factories turn typed values into raw bytes beforehand, which leaves the packing with bytes and
 * type codes alone. An Element tree is first converted to such nodes and then takes the same path.
 */
#include "tests/support/PackedXml.hpp"

#include "tests/support/LittleEndian.hpp"

#include <bit>
#include <map>

namespace varn::test {

namespace {

struct Packer {
    std::vector<std::string> names;
    // The reverse of names: a tag's number here is its position there, so both must grow together.
    std::map<std::string, std::uint16_t> index;

    void collect(const PackedNode& node) {
        for (const PackedNode& child : node.children) {
            // emplace leaves a known tag untouched, so tags a, b, a are numbered 0, 1 and the
            // second a adds nothing.
            if (index.emplace(child.tag, static_cast<std::uint16_t>(names.size())).second) {
                names.push_back(child.tag);
            }
            collect(child);
        }
    }

    // The element record of node: header, child entries, then the data block.
    std::string record(const PackedNode& node) {
        std::vector<std::string> values;
        std::vector<std::uint32_t> types;
        values.push_back(node.raw);
        // The node's own value sits in slot 0, so child i is in slot i + 1. Type 0 marks a nested
        // record, so an own value with that type is written as 1.
        types.push_back(node.type == 0 ? 1 : node.type);
        for (const PackedNode& child : node.children) {
            // A child with children of its own is a nested record that carries its own value.
            bool nested = child.type == 0 || !child.children.empty();
            values.push_back(nested ? record(child) : child.raw);
            types.push_back(nested ? 0 : child.type);
        }
        std::string out;
        putU16(out, static_cast<std::uint32_t>(node.children.size()));
        std::uint32_t end = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Entries store where a value ends in the data block, and its start is the previous
            // end: values of 3 and 5 bytes give 3 and 8.
            end += static_cast<std::uint32_t>(values[i].size());
            // The own value has no tag number, so its entry takes 4 bytes and a child's takes 6.
            if (i > 0) {
                putU16(out, index.at(node.children[i - 1].tag));
            }
            // The type fills the top 4 bits and the end the low 28: type 1 ending at 8 gives
            // 0x10000008.
            putU32(out, (types[i] << 28) | (end & 0x0FFFFFFF));
        }
        for (const std::string& v : values) {
            out += v;
        }
        return out;
    }
};

}  // namespace

PackedNode PackedNode::string(std::string tag, std::string text) {
    return PackedNode{std::move(tag), 1, std::move(text), {}};
}

PackedNode PackedNode::integer(std::string tag, std::int64_t value, int width) {
    std::string raw;
    // Low byte first: 0x1234 at width 2 gives 34 12, and width 0 gives no bytes.
    for (int i = 0; i < width; ++i) {
        raw += static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
    }
    return PackedNode{std::move(tag), 2, raw, {}};
}

PackedNode PackedNode::floats(std::string tag, const std::vector<float>& values) {
    std::string raw;
    for (float f : values) {
        putU32(raw, std::bit_cast<std::uint32_t>(f));
    }
    return PackedNode{std::move(tag), 3, raw, {}};
}

PackedNode PackedNode::boolean(std::string tag, bool value) {
    return PackedNode{std::move(tag), 4, value ? std::string(1, '\x01') : std::string(), {}};
}

PackedNode PackedNode::blob(std::string tag, std::string bytes) {
    return PackedNode{std::move(tag), 5, std::move(bytes), {}};
}

PackedNode PackedNode::element(std::string tag, std::vector<PackedNode> children, std::string text) {
    return PackedNode{std::move(tag), 1, std::move(text), std::move(children)};
}

std::string packXml(const PackedNode& root, std::uint8_t byte4) {
    Packer packer;
    packer.collect(root);
    std::string out = "\x45\x4E\xA1\x62";
    out += static_cast<char>(byte4);
    for (const std::string& name : packer.names) {
        out += name;
        out += '\0';
    }
    // An empty name closes the dictionary, so this byte is written even when there are no tags.
    out += '\0';
    out += packer.record(root);
    return out;
}

namespace {

PackedNode fromElement(const Element& e) {
    PackedNode node = PackedNode::string(std::string(e.tag), std::string(e.text.value_or("")));
    for (const Element& child : e.children) {
        node.children.push_back(fromElement(child));
    }
    return node;
}

}  // namespace

std::string packXml(const Element& root) {
    return packXml(fromElement(root));
}

}  // namespace varn::test
