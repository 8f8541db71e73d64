#include "tests/support/PackedXml.hpp"
#include "tests/support/Process.hpp"
#include "varn/core/Error.hpp"
#include "varn/xml/XmlForms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using varn::Element;
using varn::test::PackedNode;

namespace {

// Uses a new unpacker for each call, so no dictionary or stream is carried from one document to
// the next.
Element unpack(const std::string& bytes) {
    varn::MemoryStream stream(varn::toBytes(bytes), "doc.xml");
    return varn::XmlUnpacker().read(stream);
}

std::string unpackText(const std::string& bytes) {
    return varn::toXmlText(unpack(bytes));
}

// Gives the bare message, without the file name and offset that `what()` puts in front of it, so
// the expected texts do not depend on where the reader stopped.
std::string errorOf(const std::string& bytes) {
    try {
        unpack(bytes);
    } catch (const varn::Error& e) {
        return e.message();
    }
    return "(no error)";
}

// The worked example: a dictionary of a and b, an integer 5 and the string xyz.
const std::string example = std::string(
                                "\x45\x4E\xA1\x62\x00"
                                "a\0b\0\0",
                                10) +
                            std::string(
                                "\x02\x00"
                                "\x00\x00\x00\x10"
                                "\x00\x00\x01\x00\x00\x20"
                                "\x01\x00\x04\x00\x00\x10"
                                "\x05xyz",
                                22);

// Writes a number with its lowest byte first, as descriptors are stored. A descriptor holds the
// type in its top 4 bits and the end of the value in the other 28: `(1u << 28) | 10` is a string
// ending at 10 and becomes the bytes 0A 00 00 10.
std::string le32(std::uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return s;
}

// Makes the value under test the only child, so tests find it at `children[0]`.
std::string rootWith(PackedNode child) {
    return varn::test::packXml(PackedNode::element("root", {std::move(child)}));
}

}  // namespace

TEST(XmlUnpacker, WorkedExample) {
    // Layout of the 32 bytes: magic 0 to 3, ignored byte 4, dictionary 5 to 9, children count 10
    // to 11, root descriptor 12 to 15, two entries of name index and descriptor 16 to 27, values
    // 28 to 31. Ends are counted from the start of the values, and each value starts where the one
    // before it ended: `a` is 0 to 1 and `b` is 1 to 4.
    Element root = unpack(example);
    EXPECT_EQ(root.tag, "root");
    // The root's own value is a string of length zero, so the text is present but empty, which
    // differs from having no text.
    EXPECT_EQ(root.text, std::optional<std::string>(""));
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root.children[0].tag, "a");
    EXPECT_EQ(root.children[0].text, "5");
    EXPECT_EQ(root.children[1].tag, "b");
    EXPECT_EQ(root.children[1].text, "xyz");
    EXPECT_EQ(varn::toXmlText(root), "<root><a>5</a><b>xyz</b></root>");

    // The unpacker is kept here to look at its state after a read: the dictionary stays, while the
    // stream pointer is cleared so that it cannot outlive the stream.
    varn::XmlUnpacker unpacker;
    varn::MemoryStream stream(varn::toBytes(example + "trailing bytes are never read"));
    unpacker.read(stream);
    EXPECT_EQ(unpacker.dict, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(unpacker.stream, nullptr);
    EXPECT_EQ(varn::readXml(varn::asBytes(example), "doc.xml"), root);
}

TEST(XmlUnpacker, ValueTypesGiveTheirTexts) {
    struct Case {
        PackedNode node;
        std::string text;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Only the one-byte integer is signed: -1 reads as -1 in one byte but as 18446744073709551615
    // in eight. An integer of no bytes is 0. Floats have six decimals, so 1e-7 becomes 0.000000.
    // Six bytes of float data hold one whole float, and the two left over are ignored. A boolean
    // is true only for the byte 1, so the byte 2 gives 0. The nodes written with braces hold data
    // given byte by byte.
    std::vector<Case> cases = {
        {PackedNode::string("v", ""), ""},
        {PackedNode::string("v", "h\xC3\xA9llo <&>"), "h\xC3\xA9llo <&>"},
        {PackedNode::integer("v", 0, 0), "0"},
        {PackedNode::integer("v", -1, 1), "-1"},
        {PackedNode::integer("v", 127, 1), "127"},
        {PackedNode::integer("v", -128, 1), "-128"},
        {PackedNode::integer("v", 0xFFFF, 2), "65535"},
        {PackedNode::integer("v", 0xFFFFFFFF, 4), "4294967295"},
        {PackedNode::integer("v", -1, 8), "18446744073709551615"},
        {PackedNode::floats("v", {}), ""},
        {PackedNode::floats("v", {1.0f, 0.0f, -2.5f}), "1.000000 0.000000 -2.500000"},
        {PackedNode::floats("v", {-0.0f, nan, inf, -inf}), "-0.000000 nan inf -inf"},
        {PackedNode::floats("v", {0.1f, 1e-7f, 3.4e38f}),
         "0.100000 0.000000 339999995214436424907732413799364296704.000000"},
        {PackedNode{"v", 3, std::string("\x00\x00\x80\x3F\x01\x02", 6), {}}, "1.000000"},
        {PackedNode::boolean("v", false), "0"},
        {PackedNode::boolean("v", true), "1"},
        {PackedNode{"v", 4, "\x02", {}}, "0"},
        {PackedNode::blob("v", ""), ""},
        {PackedNode::blob("v", "f"), "Zg=="},
        {PackedNode::blob("v", "fo"), "Zm8="},
        {PackedNode::blob("v", std::string("\x00\xFF\xFE", 3)), "AP/+"},
        {PackedNode::blob("v", "The quick brown fox jumps over the lazy dog"),
         "VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZw=="},
    };
    for (const Case& c : cases) {
        Element root = unpack(rootWith(c.node));
        ASSERT_EQ(root.size(), 1u);
        // Compared as an optional, so an empty value must give an empty text and not a missing
        // one.
        EXPECT_EQ(root.children[0].text, std::optional<std::string>(c.text)) << "type " << c.node.type;
    }
}

TEST(XmlUnpacker, NestedRecordsAndOwnValues) {
    // An element with an own string value and children gets both.
    PackedNode doc = PackedNode::element(
        "root", {PackedNode::element("group", {PackedNode::integer("n", 3, 1), PackedNode::string("s", "")}, "own"),
                 PackedNode::floats("f", {0.5f})});
    Element root = unpack(varn::test::packXml(doc, 0xAB));
    EXPECT_EQ(varn::toXmlText(root), "<root><group>own<n>3</n><s /></group><f>0.500000</f></root>");

    // A type-0 own value reads a second record into the same element: its children come first.
    // Built by hand: the root record's own value is itself a record.
    std::string dict("first\0second\0\0", 14);
    // The inner record has a 10-byte own string and one child ending at 11, which makes 2 + 4 + 2
    // + 4 + 11 = 23 bytes. The outer record declares its own value as type 0 with end 23. Type 0
    // leaves the top bits clear, so the plain size serves as the descriptor. The child "2" then
    // ends at 24.
    std::string innerRecord = std::string("\x01\x00", 2) + le32((1u << 28) | 10) + std::string("\x00\x00", 2) +
                              le32((1u << 28) | 11) + "inner text" + "1";
    std::string outerRecord = std::string("\x01\x00", 2) + le32(static_cast<std::uint32_t>(innerRecord.size())) +
                              std::string("\x01\x00", 2) +
                              le32((1u << 28) | static_cast<std::uint32_t>(innerRecord.size() + 1)) + innerRecord + "2";
    Element r = unpack(std::string("\x45\x4E\xA1\x62\x00", 5) + dict + outerRecord);
    EXPECT_EQ(varn::toXmlText(r), "<root>inner text<first>1</first><second>2</second></root>");
}

TEST(XmlUnpacker, EmptyDictionaryAndEmptyRoot) {
    // A single zero byte is the whole dictionary. The 07 before it is the ignored byte, set to
    // something other than zero to show that it has no effect.
    std::string bytes = std::string("\x45\x4E\xA1\x62\x07\x00", 6) + std::string("\x00\x00", 2) + le32(1u << 28);
    EXPECT_EQ(unpackText(bytes), "<root />");
}

TEST(XmlUnpacker, FailuresCarryTheirMessages) {
    // The literal is split after `\x00` because a hex escape takes in every hex digit that
    // follows, and `a` is one. The length is given because the text holds zero bytes.
    std::string head = std::string(
        "\x45\x4E\xA1\x62\x00"
        "a\0\0",
        8);
    struct Case {
        std::string bytes;
        std::string message;
    };
    // Having no bytes at all for a descriptor and having only some of them give different
    // messages: "Failed to read" for the first, "truncated" with the counts for the second.
    // Numbers take 0, 1, 2, 4 or 8 bytes, so 3 is refused. In the last case the own value ends at
    // 4 and the child at 2, which would give the child a negative length.
    std::vector<Case> cases = {
        {head + std::string("\x00\x00", 2), "Failed to read data descriptor"},
        {head + std::string("\x01\x00", 2) + le32(1u << 28), "Failed to read element descriptors"},
        {head + std::string("\x00\x00", 2) + le32(15u << 28), "Unknown element type: 15"},
        {head + std::string("\x00\x00", 2) + le32(6u << 28), "Unknown element type: 6"},
        {head + std::string("\x00\x00", 2) + le32((2u << 28) | 3) + "abc", "Uknown number length"},
        {head + std::string("\x00\x00", 2) + le32((4u << 28) | 2) + "ab", "Boolean with wrong length."},
        {"\x45\x4E\xA1", "magic: truncated (4 bytes needed, 3 left)"},
        {std::string("\x45\x4E\xA1\x62\x00"
                     "ab",
                     7),
         "dictionary name not ended before the end of the file"},
        {std::string("\x45\x4E\xA1\x62\x00"
                     "a\x80\0\0",
                     9),
         "dictionary name holds the byte 0x80, not ASCII"},
        {head + "\x01", "children count: truncated (2 bytes needed, 1 left)"},
        {head + std::string("\x00\x00\x01", 3), "data descriptor: truncated (4 bytes needed, 1 left)"},
        {head + std::string("\x01\x00", 2) + le32(1u << 28) + std::string("\x05\x00", 2) + le32(1u << 28),
         "name index 5 outside the dictionary of 1 names"},
        {head + std::string("\x00\x00", 2) + le32((2u << 28) | 4) + "ab",
         "integer value: truncated (4 bytes needed, 2 left)"},
        {head + std::string("\x00\x00", 2) + le32((1u << 28) | 2) + "\xC3\x28", "string value is not valid UTF-8"},
        {head + std::string("\x01\x00", 2) + le32((1u << 28) | 4) + std::string("\x00\x00", 2) + le32((1u << 28) | 2) +
             "abcd",
         "value ends at 2, before the previous value's end 4"},
    };
    for (const Case& c : cases) {
        // The whole message is compared, so any change of wording in the reader shows up here.
        EXPECT_EQ(errorOf(c.bytes), c.message);
    }
}

TEST(XmlUnpacker, StringsAndBlobsCutShortKeepWhatIsThere) {
    std::string head = std::string("\x45\x4E\xA1\x62\x00\x00", 6);
    // The descriptor promises 100 bytes and three are there. A string or blob takes what is left,
    // unlike an integer, which fails when it is cut short.
    EXPECT_EQ(unpack(head + std::string("\x00\x00", 2) + le32((1u << 28) | 100) + "abc").text, "abc");
    EXPECT_EQ(unpack(head + std::string("\x00\x00", 2) + le32((5u << 28) | 100) + "f").text, "Zg==");
}

TEST(XmlUnpacker, DeepNestingFailsCleanly) {
    // Each level is a record whose own value is another record.
    std::string body;
    // Six zero bytes make one record: no children, and an own value of type 0. Without a limit on
    // depth, 100000 of them could exhaust the stack of a recursive reader.
    for (int i = 0; i < 100000; ++i) {
        body += std::string("\x00\x00", 2) + le32(0);
    }
    EXPECT_EQ(errorOf(std::string("\x45\x4E\xA1\x62\x00\x00", 6) + body),
              "element records nested deeper than 256 levels");
}

TEST(XmlUnpacker, TruncationSweepFailsCleanly) {
    PackedNode doc = PackedNode::element(
        "root", {PackedNode::element("a", {PackedNode::integer("n", 7, 4), PackedNode::floats("f", {1, 2})}, "t"),
                 PackedNode::boolean("b", true), PackedNode::integer("i", 300, 2)});
    std::string bytes = varn::test::packXml(doc);
    // Cuts run from nothing to two bytes short of the whole, which takes off the complete last
    // value, a two-byte integer. Each cut must either read or throw the library's own error;
    // another exception would fail the test.
    for (std::size_t n = 0; n + 1 < bytes.size(); ++n) {
        std::string cut = bytes.substr(0, n);
        try {
            unpack(cut);
            // Only a cut inside the last value's bytes may read through; then the value is short.
        } catch (const varn::Error&) {
        }
    }
    EXPECT_EQ(unpackText(bytes), "<root><a>t<n>7</n><f>1.000000 2.000000</f></a><b>1</b><i>300</i></root>");
}

// A document whose dictionary holds one long name that `count` children of the root share.
std::string sharedNameDocument(std::size_t nameLength, std::uint16_t count) {
    // The two zero bytes end the name and then the dictionary.
    std::string bytes = std::string("\x45\x4E\xA1\x62\x00", 5) + std::string(nameLength, 'n') + std::string(2, '\0');
    bytes += static_cast<char>(count & 0xFF);
    bytes += static_cast<char>(count >> 8);
    bytes += le32(1u << 28);
    // Each child costs six bytes, name index 0 and an empty string, however long the shared name
    // is. That is what lets the text grow far beyond the input. The 16-bit counter still ends for
    // a count of 65535, since it stops on reaching that value.
    for (std::uint16_t i = 0; i < count; ++i) {
        bytes += std::string("\x00\x00", 2) + le32(1u << 28);
    }
    return bytes;
}

TEST(XmlUnpacker, ExpansionStaysWithinTheBudget) {
    struct Case {
        std::string what;
        std::string bytes;
        std::optional<std::uint64_t> maxBytes;
        std::string error;  // empty: the document reads
    };
    // 453 KB that names every element with one 60,000-character name: 7.9 GB of XML text without the budget.
    const std::string amplifying = sharedNameDocument(60000, 65535);
    // Without a set limit the budget is 1000 times the input size plus 1 MiB. The small document
    // is 6113 bytes, which allows about 7.2 million. Its children take 104 characters each as
    // `<name />`, so 1000 of them are 104000, past the lowered limit of 100000. The example's text
    // has only 31 characters yet fails at 100, which shows that the tree counts as well as the
    // text.
    std::vector<Case> cases = {
        {"long shared name", amplifying, std::nullopt,
         "the tree and its XML text would take more than the limit of " +
             std::to_string(1000 * amplifying.size() + (1 << 20)) + " bytes"},
        {"the same shape, small", sharedNameDocument(100, 1000), std::nullopt, ""},
        {"the same shape under a lowered limit", sharedNameDocument(100, 1000), 100000,
         "the tree and its XML text would take more than the limit of 100000 bytes"},
        {"the worked example under a tight limit", example, 500, ""},
        {"the worked example under a tighter one", example, 100,
         "the tree and its XML text would take more than the limit of 100 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        varn::XmlOptions options;
        options.maxBytes = c.maxBytes;
        try {
            varn::Element root = varn::readXml(varn::asBytes(c.bytes), "doc.xml", options);
            // Reached only when the document was read, so this fails for a case that names an
            // expected error.
            EXPECT_EQ(c.error, "");
            EXPECT_EQ(unpackText(c.bytes), varn::toXmlText(root));
        } catch (const varn::Error& e) {
            EXPECT_EQ(e.message(), c.error);
            EXPECT_EQ(e.file(), "doc.xml");
            EXPECT_EQ(e.kind(), varn::ErrorKind::limit);
        }
    }
}

TEST(XmlUnpacker, DictionaryNamesMustBeXmlNames) {
    struct Case {
        std::string name;
        std::string error;  // empty: the name is fine
    };
    // Names become tags in the XML text, where a space, a quote or `>` would change the markup.
    // Bytes that cannot be printed appear in the message as escapes, such as `\x0A` for a line
    // feed, which keeps the message on one line.
    std::vector<Case> cases = {
        {"renderSet", ""},
        {"_x", ""},
        {"ns:row0.a-b_9", ""},
        {"Z", ""},
        {"a b", "dictionary name 1 'a b' is not an XML name"},
        {"1st", "dictionary name 1 '1st' is not an XML name"},
        {"-x", "dictionary name 1 '-x' is not an XML name"},
        {".", "dictionary name 1 '.' is not an XML name"},
        {"a>b", "dictionary name 1 'a>b' is not an XML name"},
        {"a\"b", "dictionary name 1 'a\"b' is not an XML name"},
        {"x\ny", "dictionary name 1 'x\\x0Ay' is not an XML name"},
        {"\x7F", "dictionary name 1 '\\x7F' is not an XML name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "ok" takes index 0, so the name under test is entry 1, both in the error message and as
        // the name index of the only child.
        std::string bytes = std::string("\x45\x4E\xA1\x62\x00ok", 7) + '\0' + c.name + std::string(2, '\0') +
                            std::string("\x01\x00", 2) + le32(1u << 28) + std::string("\x01\x00", 2) + le32(1u << 28);
        if (c.error.empty()) {
            EXPECT_EQ(unpackText(bytes), "<root><" + c.name + " /></root>");
        } else {
            EXPECT_EQ(errorOf(bytes), c.error);
        }
    }
}

TEST(XmlUnpacker, DecodedTreesOwnNothingOfTheInputAndCopiesOwnEverything) {
    PackedNode doc = PackedNode::element(
        "root", {PackedNode::element("group", {PackedNode::floats("f", {1, -2}), PackedNode::blob("b", "xyz")}, "own"),
                 PackedNode::string("s", "text"), PackedNode::integer("i", -5, 1)});
    const std::string text = "<root><group>own<f>1.000000 -2.000000</f><b>eHl6</b></group><s>text</s><i>-5</i></root>";
    // The input is held through a pointer so that it can be freed while the tree is still in use.
    // A text that still pointed into it would then read freed memory.
    auto bytes = std::make_unique<std::string>(varn::test::packXml(doc));
    Element root = varn::readXml(varn::asBytes(*bytes), "doc.xml");
    bytes.reset();
    EXPECT_EQ(varn::toXmlText(root), text);

    // Copies a child, moves the tree it came from, then overwrites both the old and the new
    // holder. The copy must keep its whole subtree, and the moved tree must not notice when `root`
    // gets a new value.
    Element copy = root.children[0];
    Element moved = std::move(root);
    root = Element("other");
    EXPECT_EQ(varn::toXmlText(moved), text);
    EXPECT_EQ(copy, moved.children[0]);
    moved = Element();
    EXPECT_EQ(varn::toXmlText(copy), "<group>own<f>1.000000 -2.000000</f><b>eHl6</b></group>");

    // Changes to a decoded tree: texts, and children added, moved and removed.
    Element changed = varn::readXml(varn::asBytes(varn::test::packXml(doc)), "doc.xml");
    // The children go from group, s, i to s, i, group and then to s, group. The element passed to
    // `push_back` lies in the same list, so it must be copied correctly even if the list grows.
    // The last group then loses its final child, `b`, and its own text.
    changed.children[1].text = std::string("new");
    changed.children[0].children.insert(changed.children[0].children.begin(), Element("first"));
    changed.children.push_back(changed.children[0]);
    changed.children.erase(changed.children.begin());
    erase_if(changed.children, [](const Element& e) { return e.tag == "i"; });
    changed.children.back().children.pop_back();
    changed.children.back().text.reset();
    EXPECT_EQ(varn::toXmlText(changed), "<root><s>new</s><group><first /><f>1.000000 -2.000000</f></group></root>");
}

TEST(XmlUnpacker, StepsReadTheStreamTheyAreGiven) {
    const std::string bytes = example + "trailing";
    varn::MemoryStream stream(varn::toBytes(bytes), "doc.xml");
    varn::XmlUnpacker unpacker;
    // Calling the steps singly means the caller sets the stream, which must live as long as the
    // steps use it. Checking the magic moves past its four bytes, and the seek to 5 skips the
    // ignored byte. The dictionary has to be read before the element, because the name indices are
    // looked up in it.
    unpacker.stream = &stream;
    EXPECT_TRUE(unpacker.isPacked());
    EXPECT_EQ(stream.tell(), 4u);
    stream.seek(5);
    EXPECT_EQ(unpacker.readDictionary(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(stream.tell(), 10u);
    Element root("root");
    unpacker.readElement(root);
    EXPECT_EQ(stream.tell(), 32u);
    EXPECT_EQ(root, unpack(example));

    // These seeks go straight to known offsets of the example: the string at 29, the one-byte
    // integer at 28 and the root's descriptor at 12. Reading that descriptor leaves the stream at
    // 16, where the two child entries begin.
    stream.seek(29);
    EXPECT_EQ(unpacker.readString(3), "xyz");
    stream.seek(28);
    EXPECT_EQ(std::get<std::int64_t>(unpacker.readNumber(1)), 5);
    stream.seek(12);
    EXPECT_EQ(unpacker.readDataDescriptor().type, 1u);
    EXPECT_EQ(unpacker.readElementDescriptors(2)[1].name_index, 1u);
}

TEST(PlainXml, AttributesTailsAndRootTag) {
    std::string text =
        "<?xml version=\"1.0\"?>\n<!-- c --><model kind=\"a&amp;b\" n='2'>lead<a>x</a>tail &lt;1&gt;<b/>"
        "<c>\"q\"</c>end<![CDATA[<raw>]]></model>";
    // Plain XML keeps its root tag, unlike packed documents, whose root is always called `root`.
    // Text after a child is stored as that child's tail, and the CDATA section joins the tail of
    // `c` and is written back escaped. `<b/>` has no text at all. Attributes come out in double
    // quotes whichever quotes they had.
    Element root = unpack(text);
    EXPECT_EQ(root.tag, "model");
    ASSERT_EQ(root.attributes().size(), 2u);
    EXPECT_EQ(*root.attribute("kind"), "a&b");
    EXPECT_EQ(root.children[0].tail(), "tail <1>");
    EXPECT_FALSE(root.children[1].text.has_value());
    EXPECT_EQ(varn::toXmlText(root),
              "<model kind=\"a&amp;b\" n=\"2\">lead<a>x</a>tail &lt;1&gt;<b /><c>\"q\"</c>end&lt;raw&gt;</model>");
}

TEST(PlainXml, EncodingsFollowTheDeclaration) {
    const std::string expected = "<t>caf\xC3\xA9</t>";
    EXPECT_EQ(unpackText("<t>caf\xC3\xA9</t>"), expected);
    EXPECT_EQ(unpackText("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>caf\xE9</t>"), expected);
    // Starts with the little-endian byte order mark. Each ASCII character is then followed by a
    // zero byte, and the accented letter, U+00E9, is E9 00.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("<t>caf")) {
        utf16 += c;
        utf16 += '\0';
    }
    utf16 += "\xE9";
    utf16 += '\0';
    for (char c : std::string("</t>")) {
        utf16 += c;
        utf16 += '\0';
    }
    EXPECT_EQ(unpackText(utf16), expected);
}

TEST(PlainXml, ParserFailureIsPassedOn) {
    // The words after the prefix come from the XML parser, so a different parser would change
    // them.
    EXPECT_EQ(errorOf("<a><b></a>"), "not valid XML: Start-end tags mismatch");
    EXPECT_EQ(errorOf("    "), "not valid XML: No document element found");
}

TEST(FrontFunctions, UnpackXmlWritesTextOrNothing) {
    varn::test::TempDir dir;
    varn::test::writeFile(dir / "in.xml", example);
    varn::unpackXml(dir / "in.xml", dir / "out.xml");
    EXPECT_EQ(varn::test::readFileText(dir / "out.xml"), "<root><a>5</a><b>xyz</b></root>");

    // Input and output naming the same file lose nothing.
    varn::unpackXml(dir / "in.xml", dir / "in.xml");
    EXPECT_EQ(varn::test::readFileText(dir / "in.xml"), "<root><a>5</a><b>xyz</b></root>");

    // A failed decode leaves no output file; a missing input fails before the output is touched.
    varn::test::writeFile(dir / "bad.xml", example.substr(0, 20));
    EXPECT_THROW(varn::unpackXml(dir / "bad.xml", dir / "none.xml"), varn::Error);
    EXPECT_THROW(varn::unpackXml(dir / "missing.xml", dir / "none.xml"), varn::Error);
    EXPECT_FALSE(std::filesystem::exists(dir / "none.xml"));
    // The three are the input, the good output and the bad input, so no temporary file may remain
    // either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

TEST(FrontFunctions, FilesReadLikeMemory) {
    // Large enough that the file's pages are given back as the decoder passes them.
    PackedNode doc = PackedNode::element("root", {});
    // Twelve blobs of 1 MiB each, filled with a different byte so that mixed-up data shows. Small
    // values follow each blob, so reading must continue correctly after a large one.
    for (int i = 0; i < 12; ++i) {
        doc.add(PackedNode::element(
            "part", {PackedNode::blob("data", std::string(1 << 20, static_cast<char>(i))),
                     PackedNode::floats("f", {1.5f, -2.0f}), PackedNode::string("s", "tail " + std::to_string(i))}));
    }
    const std::string bytes = varn::test::packXml(doc);
    varn::test::TempDir dir;
    varn::test::writeFile(dir / "big.xml", bytes);
    EXPECT_EQ(varn::readXml(dir / "big.xml"), varn::readXml(varn::asBytes(bytes), "big.xml"));
}

TEST(FrontFunctions, ReadXmlNamesTheFileInErrors) {
    varn::test::TempDir dir;
    varn::test::writeFile(dir / "bad.xml", example.substr(0, 18));
    try {
        varn::readXml(dir / "bad.xml");
        FAIL();
    } catch (const varn::Error& e) {
        EXPECT_EQ(e.file(), (dir / "bad.xml").string());
        EXPECT_EQ(e.message(), "Failed to read data descriptor");
        EXPECT_EQ(std::string(e.what()), (dir / "bad.xml").string() + ": offset 0x12: Failed to read data descriptor");
    }
}

#ifdef VARN_TOOL_EXE
TEST(VarnXml, EndToEnd) {
    varn::test::TempDir dir;
    varn::test::writeFile(dir / "in.xml", example);
    varn::test::writeFile(dir / "bad.xml", example.substr(0, 18));

    // Compact bytes and a final line break when the output is not a terminal; --indent for people.
    auto r = varn::test::runProcess({VARN_TOOL_EXE, "xml", (dir / "in.xml").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "<root><a>5</a><b>xyz</b></root>\n");
    r = varn::test::runProcess({VARN_TOOL_EXE, "xml", "--indent", (dir / "in.xml").string()});
    EXPECT_EQ(r.out, "<root>\n  <a>5</a>\n  <b>xyz</b>\n</root>\n");
    EXPECT_EQ(varn::test::runProcess({VARN_TOOL_EXE, "xml", "--indent", "--compact", "in.xml"}).status, 2);

    r = varn::test::runProcess({VARN_TOOL_EXE, "xml", (dir / "in.xml").string(), "-o", (dir / "o.xml").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(varn::test::readFileText(dir / "o.xml"), "<root><a>5</a><b>xyz</b></root>\n");

    r = varn::test::runProcess({VARN_TOOL_EXE, "xml", (dir / "bad.xml").string(), "-o", (dir / "p.xml").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varn: " + (dir / "bad.xml").string() + ": offset 0x12: Failed to read data descriptor\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "p.xml"));

    r = varn::test::runProcess({VARN_TOOL_EXE, "xml"});
    EXPECT_EQ(r.status, 2);
    r = varn::test::runProcess({VARN_TOOL_EXE, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("xml"), std::string::npos);
    r = varn::test::runProcess({VARN_TOOL_EXE, "--version"});
    EXPECT_EQ(r.out, "varn 0.1.0\n");
}
#endif
