// Writes packed XML documents for tests, fuzz seeds, benchmarks and the sample model.
#pragma once

#include "varn/xml/Element.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace varn::test {

// One element of a document to pack: its own value (type code and raw bytes) and its children.
struct PackedNode {
    std::string tag;
    std::uint32_t type = 1;  // value type code: 0 element, 1 string, 2 integer, 3 floats, 4 boolean, 5 blob
    std::string raw;         // the value's bytes as stored
    std::vector<PackedNode> children;

    static PackedNode string(std::string tag, std::string text);
    static PackedNode integer(std::string tag, std::int64_t value, int width);  // width 0, 1, 2, 4 or 8
    static PackedNode floats(std::string tag, const std::vector<float>& values);
    static PackedNode boolean(std::string tag, bool value);
    static PackedNode blob(std::string tag, std::string bytes);
    static PackedNode element(std::string tag, std::vector<PackedNode> children, std::string text = {});
    PackedNode& add(PackedNode child) { return children.emplace_back(std::move(child)), *this; }
};

// The packed bytes of a document whose root holds `root`'s value and children (the root's tag is not stored).
// byte4: the ignored byte after the magic. Tags are put in the dictionary in order of first use.
std::string packXml(const PackedNode& root, std::uint8_t byte4 = 0);

// A tree packed with every text stored as a string value (absent texts as empty strings); attributes dropped.
std::string packXml(const Element& root);

}  // namespace varn::test
