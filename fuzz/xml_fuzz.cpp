// Packed and plain XML: any input gives a tree or a varn::Error.
#include "fuzz/fuzz.hpp"
#include "tests/support/PackedXml.hpp"
#include "varn/core/Error.hpp"
#include "varn/xml/XmlUnpacker.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    varn::MemoryStream stream =
        varn::MemoryStream::over(varn::ByteView(reinterpret_cast<const std::byte*>(data), size), "fuzz");
    try {
        varn::Element root = varn::XmlUnpacker().read(stream);
        (void)varn::toXmlText(root);
    } catch (const varn::Error&) {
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
    return {varn::test::packXml(doc), varn::test::packXml(PackedNode::element("root", {})),
            "<?xml version=\"1.0\"?><a x=\"1\">t<b>u</b>v<![CDATA[w]]></a>"};
}
