// The one XML text writer: elements, attributes and texts appended to a string as they come. Two layouts: compact
// (no whitespace of its own, the element tree's text form) and indented (two spaces a level, a line per element,
// a text-only element on one line: the layout of the COLLADA documents).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

class XmlWriter {
public:
    enum class Layout { Compact, Indented };

    explicit XmlWriter(std::string& out, Layout layout = Layout::Compact) : out_(out), layout_(layout) {}

    // <?xml version="1.0" encoding="utf-8"?>, before the root element.
    void declaration();
    // Starts an element; its attributes follow before any text or child.
    void open(std::string_view tag);
    void attribute(std::string_view name, std::string_view value);
    // Character data inside the open element (or, in the compact layout, after a closed one: a tail).
    void text(std::string_view text);
    // Ends the innermost open element: one empty-element tag ("<a />") when it got neither a child nor text.
    void close();
    // Ends the document: the indented layout closes with a line break.
    void finish();

    std::size_t depth() const { return open_.size(); }

private:
    void beforeMarkup();
    void endStartTag();

    std::string& out_;
    Layout layout_;
    std::vector<std::string_view> open_;
    bool startTagOpen_ = false;
    bool newline_ = false;  // the indented layout owes a line break and indentation before the next markup
};

// Character data with &, < and > as entity references; in the indented layout control characters other than tab,
// line feed and carriage return become "&#NN;".
void appendXmlText(std::string& out, std::string_view text, XmlWriter::Layout layout = XmlWriter::Layout::Compact);
// An attribute value to go between double quotes: the text escapes and &quot;; in the indented layout every
// control character becomes "&#NN;" and > stays as it is.
void appendXmlAttribute(std::string& out, std::string_view value,
                        XmlWriter::Layout layout = XmlWriter::Layout::Compact);

}  // namespace varn
