#include "tests/support/ModelFiles.hpp"
#include "tests/support/PackedXml.hpp"
#include "tests/support/Process.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/xml/XmlPacker.hpp"
#include "varn/xml/XmlForms.hpp"

#include <gtest/gtest.h>

#include <limits>

using varn::Element;
using varn::test::PackedNode;

namespace {

// The reader takes packed bytes and plain XML alike, so this brings either form to the one text
// that the tests compare.
std::string textOf(const std::string& bytes) {
    return varn::toXmlText(varn::readXml(varn::asBytes(bytes), "doc"));
}

Element plain(const std::string& text) {
    return varn::readXml(varn::asBytes(text), "in.xml");
}

// The type code the packer gave the one child of <root><v>TEXT</v></root>: its descriptor follows the magic, the
// ignored byte, the dictionary "v", the children count, the root's own descriptor and the name index.
std::uint32_t typeOfValue(const std::string& text, const varn::PackOptions& options = {}) {
    // The round trip is checked on each call with a check that does not stop the test, so a wrong
    // text and a wrong type are both reported for the same case.
    Element root("root");
    root.append("v").text = text;
    std::string bytes = varn::packXml(root, options);
    EXPECT_EQ(textOf(bytes), varn::toXmlText(root));
    // The parts before the child's descriptor take 4 + 1 + 3 + 2 + 4 + 2 = 16 bytes, so the
    // descriptor fills bytes 16 to 19. It is little-endian, which puts its top four bits, the
    // type, in the high half of byte 19. This holds only for a one-letter name that is alone in
    // the dictionary.
    return static_cast<std::uint8_t>(bytes[19]) >> 4;
}

// Returns the full error text, which begins with the name given in the options. `kind` is written
// only when packing throws; otherwise it keeps the caller's value.
std::string errorOf(const Element& root, varn::ErrorKind* kind = nullptr) {
    try {
        varn::packXml(root, {.name = "doc.xml"});
    } catch (const varn::Error& e) {
        if (kind != nullptr) {
            *kind = e.kind();
        }
        return e.what();
    }
    return "(no error)";
}

}  // namespace

// Every value type of the reader, nested records, own values beside children, empty values: the text of the
// packed document comes back unchanged from the packer's own packing of it.
TEST(XmlPacker, PackedDocumentsOfEveryValueTypeRoundTrip) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    PackedNode doc = PackedNode::element(
        "root",
        {PackedNode::string("s", "h\xC3\xA9llo <&> \"quoted\""), PackedNode::string("empty", ""),
         PackedNode::integer("i0", 0, 0), PackedNode::integer("i1", -128, 1), PackedNode::integer("i2", 65535, 2),
         PackedNode::integer("i4", 4294967295, 4), PackedNode::integer("i8", -1, 8),
         PackedNode::floats("f", {1.0f, -0.0f, 0.1f, 3.4e38f, nan, inf, -inf}),
         PackedNode::floats("matrix", {1, 0, 0, 0, 1, 0, 0, 0, 1, 5.25f, -6, 7}), PackedNode::floats("none", {}),
         PackedNode::boolean("yes", true), PackedNode::boolean("no", false),
         PackedNode::blob("blob", std::string("\x00\xFF\xFE\x01", 4)), PackedNode::blob("word", "lambert"),
         PackedNode::element("group", {PackedNode::integer("n", 3, 1), PackedNode::element("deep", {})}, "own"),
         PackedNode::element("s", {PackedNode::string("s", "repeated names")})});
    // The text is compared, not the bytes, because a value may come back under another type: a
    // boolean false reads as "0", and the packer stores "0" as an integer.
    std::string original = textOf(varn::test::packXml(doc));
    std::string packed = varn::packXml(varn::readXml(varn::asBytes(varn::test::packXml(doc)), "doc"));
    EXPECT_EQ(textOf(packed), original);
    // Packing its own output again gives the same bytes.
    EXPECT_EQ(varn::packXml(varn::readXml(varn::asBytes(packed), "again")), packed);
    // Every text as a string holds the same text too.
    EXPECT_EQ(textOf(varn::packXml(plain(original), {.typedValues = false})), original);
}

// These documents pass through the XML parser before they are packed, so the packer has only texts
// to work from and must find the types again itself.
TEST(XmlPacker, ModelVisualsRoundTrip) {
    for (std::string format : {"xyznuv", "xyznuviiiwwtb", "set3/xyznuvtbpc"}) {
        varn::test::ModelFiles model = varn::test::sampleModel(format, 30, 20, 3, true, true);
        std::string text = textOf(model.visual);
        EXPECT_EQ(textOf(varn::packXml(plain(text))), text) << format;
    }
    std::string crate =
        textOf(std::string(varn::asText(varn::readFile(VARN_SOURCE_DIR "/examples/crate.visual_processed"))));
    EXPECT_EQ(textOf(varn::packXml(plain(crate))), crate);
}

// A text is typed only when unpacking the typed form gives back the very same text.
TEST(XmlPacker, TypedOnlyWhenExact) {
    struct Case {
        std::string text;
        std::uint32_t type;
    };
    std::vector<Case> cases = {
        {"", 1},
        {"0", 2},
        {"5", 2},
        {"-128", 2},
        {"-129", 1},  // only the one-byte integer is signed
        {"65536", 2},
        {"18446744073709551615", 2},
        {"18446744073709551616", 1},
        {"007", 1},
        {"-0", 1},
        {"+5", 1},
        {" 5", 1},
        {"1.000000", 3},
        {"-0.000000", 3},
        {"1.000000 0.000000 -2.500000", 3},
        {"1.000000  2.000000", 1},
        {"1.000000 ", 1},
        {"1.5", 1},
        {"16777217.000000", 1},  // no f32 has this value
        {"16777216.000000", 3},
        {"1000.500000", 3},
        {"0.000001", 3},
        {"1000000000.000000", 3},  // ten integer digits
        {"1000.000001", 1},        // the nearest f32 writes 1000.000000
        {"999999999.000000", 1},
        {"01.500000", 1},
        {"-00.500000", 1},
        {"nan", 1},
        {"1e5", 1},
        {"AP/+", 5},
        {"Zg==", 5},
        {"Zh==", 1},  // unused bits set: encodes back as Zg==
        {"Z===", 1},
        {"true", 1},
        {"lambert1", 1},
        {"maps/crate.dds", 1},
        {"h\xC3\xA9llo", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(typeOfValue(c.text), c.type) << "'" << c.text << "'";
        EXPECT_EQ(typeOfValue(c.text, {.typedValues = false}), 1u) << "'" << c.text << "'";
    }
}

TEST(XmlPacker, IndentationAndRootTagAreNormalised) {
    // White space goes only where it stands between child elements. The blanks in `c` and `d` are
    // the whole text of elements without children, so they stay. The root comes back as `root`
    // because the packed form stores no name for it.
    std::string indented =
        "<?xml version=\"1.0\"?>\n<!-- settings -->\n<settings>\n  <a>1</a>\n  <b>\n    <c> x </c>\n  </b>\n"
        "  <d>  </d>\n</settings>\n";
    EXPECT_EQ(textOf(varn::packXml(plain(indented))), "<root><a>1</a><b><c> x </c></b><d>  </d></root>");
    // Text that is not white space stays before the children.
    EXPECT_EQ(textOf(varn::packXml(plain("<root>own <a>1</a></root>"))), "<root>own <a>1</a></root>");
}

TEST(XmlPacker, WhatThePackedFormCannotHoldIsAnError) {
    struct Case {
        std::string xml;
        std::string message;
    };
    std::vector<Case> cases = {
        {"<root><a x=\"1\">2</a></root>", "element 'root/a': attribute 'x': the packed form holds no attributes"},
        {"<root x=\"1\"/>", "element 'root': attribute 'x'"},
        {"<root><a>1</a>tail<b/></root>", "element 'root': text between child elements"},
        {"<root><a>\xC3\xA9t\xC3\xA9</a><\xC3\xA9/></root>", "element 'root/\xC3\xA9': the name is not an XML name"},
    };
    for (const Case& c : cases) {
        std::string what = errorOf(plain(c.xml));
        EXPECT_NE(what.find(c.message), std::string::npos) << what;
        EXPECT_EQ(what.rfind("doc.xml: ", 0), 0u) << what;
    }

    // Names and texts from callers are held to the reader's rules.
    for (std::string name : {"1st", "a b", "", "a\x01"}) {
        Element root("root");
        root.append(name);
        EXPECT_NE(errorOf(root).find("is not an XML name"), std::string::npos) << name;
    }
    Element badText("root");
    badText.append("a").text = std::string("\xFF\xFE");
    EXPECT_NE(errorOf(badText).find("element 'root/a': the text is not valid UTF-8"), std::string::npos);

    // Limits are errors of kind limit, never wrapped around.
    varn::ErrorKind kind = varn::ErrorKind::invalid;
    Element deep("root");
    Element* at = &deep;
    for (int i = 0; i < varn::XmlUnpacker::MAX_DEPTH + 1; ++i) {
        at = &at->append("n");
    }
    at->text = "leaf";
    EXPECT_NE(errorOf(deep, &kind).find("nested deeper than the 256 levels"), std::string::npos);
    EXPECT_EQ(kind, varn::ErrorKind::limit);

    Element many("root");
    many.children.reserve(65536);
    for (int i = 0; i < 65536; ++i) {
        many.append("e");
    }
    EXPECT_NE(errorOf(many, &kind).find("65536 children, past the 65535"), std::string::npos);
    EXPECT_EQ(kind, varn::ErrorKind::limit);
    many.children.pop_back();
    Element back = varn::readXml(varn::asBytes(varn::packXml(many)), "doc");
    EXPECT_EQ(back.size(), 65535u);

    // "half" and `count` names of their own, spread so that no record passes its children limit.
    auto withNames = [](int count) {
        Element root("root");
        Element& half = root.append("half");
        for (int i = 0; i < count; ++i) {
            std::string name = std::to_string(i);
            name.insert(name.begin(), 'n');
            (i < 40000 ? half : root).append(name);
        }
        return root;
    };
    Element fits = withNames(65535);
    EXPECT_EQ(varn::toXmlText(varn::readXml(varn::asBytes(varn::packXml(fits)), "doc")), varn::toXmlText(fits));
    Element tooMany = withNames(65536);
    EXPECT_NE(errorOf(tooMany, &kind).find("more than 65536 different names"), std::string::npos);
    EXPECT_EQ(kind, varn::ErrorKind::limit);
}

// Plain text packed straight from the parser gives the bytes and the failures of packing its tree: indentation,
// comments between pieces of text, CDATA, tails, attributes, names, depth.
TEST(XmlPacker, TextPackedWithoutATreeAsFromItsTree) {
    auto packedOrError = [](auto&& pack) {
        try {
            return pack();
        } catch (const varn::Error& e) {
            return std::string("error: ") + e.what();
        }
    };
    std::string deep;
    for (int i = 0; i < varn::XmlUnpacker::MAX_DEPTH + 1; ++i) {
        deep += "<n>";
    }
    deep += "x";
    for (int i = 0; i < varn::XmlUnpacker::MAX_DEPTH + 1; ++i) {
        deep += "</n>";
    }
    std::string atDepth = deep.substr(3, deep.size() - 7);  // the deepest the reader takes
    std::string deepThenAttribute = "<r>";  // too deep beats an attribute after it
    deepThenAttribute.append(deep).append("<z b=\"1\"/></r>");
    const std::string texts[] = {
        "<?xml version=\"1.0\"?>\n<!-- c -->\n<s>\n  <a>1</a>\n  <b>\n    <c> x </c>\n  </b>\n  <d>  </d>\n</s>\n",
        "<root>own <a>1</a></root>",
        "<root>one<!-- c -->two<![CDATA[<three>]]><a>1.500000 -2.000000</a><b>AAEC/w==</b> \n<c/><?pi?></root>",
        "<root><a>1<!--c-->2</a><b>true</b><e></e></root>",
        "<root><a x=\"1\">2</a></root>",
        "<root><a>1</a>tail<b/></root>",
        "<root><a>\xC3\xA9t\xC3\xA9</a><\xC3\xA9/></root>",
        "<root><a>\xFF</a></root>",
        "<root><a></root>",
        atDepth,
        deep,
        deepThenAttribute,
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        std::string fromTree = packedOrError([&] { return varn::packXml(plain(text), {.name = "in.xml"}); });
        std::string fromText = packedOrError([&] {
            std::string_view bytes = text;
            return varn::packXml(varn::Bytes(reinterpret_cast<const std::byte*>(bytes.data()),
                                             reinterpret_cast<const std::byte*>(bytes.data() + bytes.size())),
                                 {.name = "in.xml"});
        });
        EXPECT_EQ(fromText, fromTree);
    }
}

#ifdef VARN_TOOL_EXE
TEST(VarnXml, PackRoundTrip) {
    varn::test::TempDir dir;
    varn::test::ModelFiles model = varn::test::sampleModel("xyznuvtb", 10, 5, 2, true, false);
    varn::test::writeFile(dir / "in.visual", model.visual);

    auto r = varn::test::runProcess({VARN_TOOL_EXE, "xml", (dir / "in.visual").string(), "-o",
                                     (dir / "in.xml").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    r = varn::test::runProcess({VARN_TOOL_EXE, "xml", "--pack", (dir / "in.xml").string(), "-o",
                                (dir / "out.visual").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    r = varn::test::runProcess({VARN_TOOL_EXE, "xml", (dir / "out.visual").string()});
    EXPECT_EQ(r.out, varn::test::readFileText(dir / "in.xml"));
    // Standard output that is no terminal takes the packed bytes.
    r = varn::test::runProcess({VARN_TOOL_EXE, "xml", "--pack", (dir / "in.xml").string()});
    EXPECT_EQ(r.out, varn::test::readFileText(dir / "out.visual"));

    varn::test::writeFile(dir / "bad.xml", "<root><a b=\"1\"/></root>");
    r = varn::test::runProcess({VARN_TOOL_EXE, "xml", "--pack", (dir / "bad.xml").string(), "-o",
                                (dir / "bad.visual").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varn: " + (dir / "bad.xml").string() +
                         ": element 'root/a': attribute 'b': the packed form holds no attributes\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.visual"));
}
#endif
