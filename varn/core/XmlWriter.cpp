/*
 * Markup goes straight to the caller's string; the writer itself keeps the stack of open tags and
 * two flags. A start tag is left without its '>' so that attributes can still be added, and the
 * next child, text or close decides how it ends. The other flag lets the indented layout break the
 * line before the next markup; text clears it, so no whitespace is added right after character
 * data. Values and texts are escaped, while tag and attribute names are written as given.
 */
#include "varn/core/XmlWriter.hpp"

#include <cstdint>
#include <cstring>

namespace varn {

namespace {

// Two digits are enough because only values below 0x20 get here: a tab (9) becomes "&#09;".
void appendCharacterReference(std::string& out, unsigned char c) {
    out += "&#";
    out += static_cast<char>('0' + c / 10);
    out += static_cast<char>('0' + c % 10);
    out += ';';
}

// True when one of the eight bytes of word is &, < or >.
bool hasMarkupByte(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    // Each XOR below turns a matching byte into zero. Subtracting 1 from it then sets its top bit,
    // and ~v drops bytes whose top bit was set already. A borrow can mark a wrong byte only above
    // a true zero, so the yes-or-no answer stays exact.
    auto hasZero = [](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    return hasZero(word ^ (ones * '&')) || hasZero(word ^ (ones * '<')) || hasZero(word ^ (ones * '>'));
}

// attribute: also '"'; indented, every control character but no '>'. Text, indented: the controls but tab, LF, CR.
void appendEscaped(std::string& out, std::string_view text, bool attribute, bool indented) {
    // text[run, i) is the stretch not copied yet that needs no escaping; it is appended in one go
    // when an escape is due or the text ends.
    std::size_t run = 0;
    bool plainText = !attribute && !indented;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Texts are mostly numbers and Base64: eight bytes at a time past the ones with nothing to escape.
        if (plainText) {
            while (i + 8 <= text.size()) {
                std::uint64_t word;
                std::memcpy(&word, text.data() + i, 8);
                if (hasMarkupByte(word)) {
                    break;
                }
                i += 8;
            }
            if (i >= text.size()) {
                break;
            }
        }
        unsigned char c = static_cast<unsigned char>(text[i]);
        const char* entity = nullptr;
        bool control = false;
        switch (c) {
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = attribute && indented ? nullptr : "&gt;";
                break;
            case '"':
                entity = attribute ? "&quot;" : nullptr;
                break;
            default:
                // In an attribute, tabs and line breaks are referenced too, since an XML parser
                // would turn them into spaces.
                control = indented && c < 0x20 && (attribute || (c != '\t' && c != '\n' && c != '\r'));
                break;
        }
        if (entity == nullptr && !control) {
            continue;
        }
        out.append(text.data() + run, i - run);
        run = i + 1;
        if (entity != nullptr) {
            out += entity;
        } else {
            appendCharacterReference(out, c);
        }
    }
    out.append(text.data() + run, text.size() - run);
}

}  // namespace

void appendXmlText(std::string& out, std::string_view text, XmlWriter::Layout layout) {
    appendEscaped(out, text, false, layout == XmlWriter::Layout::Indented);
}

void appendXmlAttribute(std::string& out, std::string_view value, XmlWriter::Layout layout) {
    appendEscaped(out, value, true, layout == XmlWriter::Layout::Indented);
}

void XmlWriter::beforeMarkup() {
    if (layout_ == Layout::Indented && newline_) {
        out_ += '\n';
        out_.append(2 * open_.size(), ' ');
    }
}

void XmlWriter::endStartTag() {
    if (startTagOpen_) {
        out_ += '>';
        startTagOpen_ = false;
    }
}

void XmlWriter::declaration() {
    beforeMarkup();
    out_ += "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    newline_ = true;
}

void XmlWriter::open(std::string_view tag) {
    endStartTag();
    beforeMarkup();
    out_ += '<';
    out_ += tag;
    // Only a view of the tag is stored, so its characters must stay alive until the matching
    // close().
    open_.push_back(tag);
    startTagOpen_ = true;
    newline_ = true;
}

void XmlWriter::attribute(std::string_view name, std::string_view value) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    appendXmlAttribute(out_, value, layout_);
    out_ += '"';
}

void XmlWriter::text(std::string_view text) {
    // The compact layout writes an element with an empty text like one without.
    if (text.empty() && layout_ == Layout::Compact) {
        return;
    }
    endStartTag();
    appendXmlText(out_, text, layout_);
    newline_ = false;
}

void XmlWriter::close() {
    // Needs a matching open(). Popping first puts the end tag at the element's own indentation.
    std::string_view tag = open_.back();
    open_.pop_back();
    if (startTagOpen_) {
        out_ += " />";
        startTagOpen_ = false;
    } else {
        beforeMarkup();
        out_ += "</";
        out_ += tag;
        out_ += '>';
    }
    newline_ = true;
}

void XmlWriter::finish() {
    if (layout_ == Layout::Indented && newline_) {
        out_ += '\n';
    }
}

}  // namespace varn
