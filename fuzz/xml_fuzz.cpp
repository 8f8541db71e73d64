// Packed and plain XML: any input gives a tree or a varn::Error, also when the budget runs out halfway.
#include "fuzz/fuzz.hpp"
#include "tests/support/PackedXml.hpp"
#include "varn/core/Error.hpp"
#include "varn/xml/XmlUnpacker.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    varn::ByteView bytes(reinterpret_cast<const std::byte*>(data), size);
    // A tight budget first, so the trees given up halfway are taken apart too.
    varn::XmlOptions tight;
    tight.maxBytes = 2 * size;
    for (const varn::XmlOptions& options : {tight, varn::XmlOptions{}}) {
        try {
            varn::Element root = varn::readXml(bytes, "fuzz", options);
            (void)varn::toXmlText(root);
        } catch (const varn::Error&) {
        }
    }
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    using varn::test::PackedNode;
    PackedNode doc = PackedNode::element(
        "root", {PackedNode::element("group",
                                     {PackedNode::integer("n", -3, 1), PackedNode::integer("w", 70000, 4),
                                      PackedNode::integer("q", 1, 8), PackedNode::string("s", "")},
                                     "own"),
                 PackedNode::floats("f", {0.5f, -1.0f}), PackedNode::boolean("b", true),
                 PackedNode::blob("x", "\x01\x02\x03"), PackedNode::integer("e", 0, 0)});
    // Many elements sharing one long dictionary name: the shape that amplifies.
    PackedNode shared = PackedNode::element("root", {});
    for (int i = 0; i < 300; ++i) {
        shared.add(PackedNode::element(std::string(200, 'n'), {PackedNode::string(std::string(150, 'm'), "")}));
    }
    // Dictionary names that are not XML names.
    PackedNode badNames = PackedNode::element(
        "root", {PackedNode::string("ok", "1"), PackedNode::string("1st", "2"), PackedNode::string("a b<", "3")});
    return {varn::test::packXml(doc), varn::test::packXml(PackedNode::element("root", {})), varn::test::packXml(shared),
            varn::test::packXml(badNames), "<?xml version=\"1.0\"?><a x=\"1\">t<b>u</b>v<![CDATA[w]]></a>"};
}
