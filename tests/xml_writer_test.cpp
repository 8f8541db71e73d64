// The XML text writer: the compact layout of the element tree's text and the indented layout of COLLADA documents.
#include "varn/core/XmlWriter.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <functional>

using varn::XmlWriter;

namespace {

// Runs the steps on a fresh writer that fills the string it is given. finish() comes before the
// return, so the text compared is that of a completed document.
std::string written(XmlWriter::Layout layout, const std::function<void(XmlWriter&)>& steps) {
    std::string out;
    XmlWriter writer(out, layout);
    steps(writer);
    writer.finish();
    return out;
}

// Replays a pugixml tree as writer calls, depth first: open, the attributes, the children, then
// close. Attributes must follow open directly, before any child is written. Nodes that are neither
// elements nor plain text, such as the declaration, are passed over without a call.
void emit(XmlWriter& writer, const pugi::xml_node& node) {
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() == pugi::node_element) {
            writer.open(child.name());
            for (const pugi::xml_attribute& a : child.attributes()) {
                writer.attribute(a.name(), a.value());
            }
            emit(writer, child);
            writer.close();
        } else if (child.type() == pugi::node_pcdata) {
            writer.text(child.value());
        }
    }
}

// pugixml may hand over the saved document in several pieces, so each call appends instead of
// assigning.
struct StringSink : pugi::xml_writer {
    std::string out;
    void write(const void* data, std::size_t size) override { out.append(static_cast<const char*>(data), size); }
};

}  // namespace

// Each case pairs writer calls with the exact text wanted. An empty text still leaves the element
// self-closed, control characters pass through unchanged, and the double quote is escaped in an
// attribute value but not in text.
TEST(XmlWriter, CompactLayout) {
    using L = XmlWriter::Layout;
    struct Case {
        std::function<void(XmlWriter&)> steps;
        std::string text;
    };
    std::vector<Case> cases = {
        {[](XmlWriter& w) { w.open("a"), w.close(); }, "<a />"},
        {[](XmlWriter& w) { w.open("a"), w.text(""), w.close(); }, "<a />"},
        {[](XmlWriter& w) { w.open("a"), w.text("x<&>\"'\t\x01"), w.close(); }, "<a>x&lt;&amp;&gt;\"'\t\x01</a>"},
        {[](XmlWriter& w) { w.open("a"), w.attribute("k", "<&>\"'\n"), w.close(); },
         "<a k=\"&lt;&amp;&gt;&quot;'\n\" />"},
        // Long runs are scanned eight bytes at a time: markup at every place in a word, and at the end.
        {[](XmlWriter& w) { w.open("a"), w.text("01234567<9abcdef&0123456789abcd>fghijklmnopqrstuv<"), w.close(); },
         "<a>01234567&lt;9abcdef&amp;0123456789abcd&gt;fghijklmnopqrstuv&lt;</a>"},
        {[](XmlWriter& w) { w.open("a"), w.text("0123456789abcdefghijklmnopqrstuvwxyz"), w.close(); },
         "<a>0123456789abcdefghijklmnopqrstuvwxyz</a>"},
        {[](XmlWriter& w) {
             // Text on both sides of child elements: the compact layout must put no white space
             // between them, since it would become part of the text.
             w.open("a"), w.text("t"), w.open("b"), w.close(), w.text("tail"), w.open("c"), w.text("u"), w.close();
             w.close();
         },
         "<a>t<b />tail<c>u</c></a>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(written(L::Compact, c.steps), c.text);
    }
}

TEST(XmlWriter, IndentedLayoutIsTheOneCOLLADADocumentsHaveAlwaysHad) {
    // The COLLADA documents were written by pugixml's indented save; the writer must give the same bytes for
    // every shape a tree can have: empty elements, empty and control-character texts, mixed content, nesting.
    std::string every;
    // Starts at 1 because the string is passed on through c_str(), where a zero byte would end it.
    for (int c = 1; c < 0x80; ++c) {
        every += static_cast<char>(c);
    }
    // A two-byte and a three-byte UTF-8 character, so that bytes with the high bit set are covered
    // too.
    every += "\xC3\xA9\xE2\x82\xAC";
    pugi::xml_document doc;
    pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "utf-8";
    pugi::xml_node root = doc.append_child("COLLADA");
    root.append_attribute("xmlns") = "http://example.org/schema";
    root.append_attribute("all") = every.c_str();
    root.append_child("empty").append_attribute("x") = "1";
    root.append_child("text").append_child(pugi::node_pcdata).set_value(every.c_str());
    // Unlike "empty", which has no child, this element holds a text node with an empty value,
    // which emit() turns into a text("") call.
    root.append_child("blank").append_child(pugi::node_pcdata).set_value("");
    pugi::xml_node mixed = root.append_child("mixed");
    mixed.append_child(pugi::node_pcdata).set_value("lead");
    mixed.append_child("inner").append_child(pugi::node_pcdata).set_value("1 2\t3");
    mixed.append_child(pugi::node_pcdata).set_value("tail");
    mixed.append_child("last");
    pugi::xml_node deep = root.append_child("a").append_child("b").append_child("c");
    deep.append_child("d").append_child(pugi::node_pcdata).set_value("\t0\t");
    deep.append_child("e");

    StringSink expected;
    doc.save(expected, "  ", pugi::format_indent, pugi::encoding_utf8);
    std::string out = written(XmlWriter::Layout::Indented, [&](XmlWriter& w) {
        // emit() skips the tree's declaration node, so the writer's own has to be asked for first.
        w.declaration();
        emit(w, doc);
    });
    EXPECT_EQ(out, expected.out);
}
