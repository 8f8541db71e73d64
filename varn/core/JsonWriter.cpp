#include "varn/core/JsonWriter.hpp"

#include "varn/core/Number.hpp"
#include "varn/core/Utf8.hpp"

#include <charconv>
#include <cmath>

namespace varn {

namespace {

void appendEscape(std::string& out, unsigned unit) {
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    out += hex[(unit >> 12) & 0xF];
    out += hex[(unit >> 8) & 0xF];
    out += hex[(unit >> 4) & 0xF];
    out += hex[unit & 0xF];
}

void appendCodePoint(std::string& out, std::uint32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        appendEscape(out, 0xD800 + (cp >> 10));
        appendEscape(out, 0xDC00 + (cp & 0x3FF));
        return;
    }
    switch (cp) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        default:
            break;
    }
    if (cp < 0x20 || cp >= 0x7F) {
        appendEscape(out, cp);
    } else {
        out += static_cast<char>(cp);
    }
}

}  // namespace

void JsonWriter::appendString(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        // Runs of printable ASCII other than the quote and the backslash go out as they are, in one append.
        std::size_t run = i;
        while (run < text.size() && text[run] >= 0x20 && text[run] < 0x7F && text[run] != '"' && text[run] != '\\') {
            ++run;
        }
        if (run > i) {
            out.append(text.data() + i, run - i);
            i = run;
            continue;
        }
        std::size_t len = utf8SequenceLength(text, i);
        std::uint32_t cp = static_cast<unsigned char>(text[i]);
        // An invalid byte is consumed alone, so decoding resumes at the very next byte.
        if (len == 0) {
            len = 1;
        } else if (len > 1) {
            // Drops the length bits of the lead byte: for C3 A9, 0xC3 & 0x1F is 3, and the loop
            // makes it 0xE9.
            cp &= 0x7Fu >> len;
            for (std::size_t k = 1; k < len; ++k) {
                cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            }
        }
        appendCodePoint(out, cp);
        i += len;
    }
    out += '"';
}

void JsonWriter::separate() {
    // The key has already written the comma and cleared the container's flag, so its value only
    // uses up the mark.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) {
            out_ += ", ";
        }
        first_.back() = false;
    }
}

JsonWriter& JsonWriter::beginObject() {
    separate();
    out_ += '{';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    out_ += '}';
    // The enclosing container's flag was cleared when this one began, so its next item gets a
    // comma.
    first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    separate();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    out_ += ']';
    first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    separate();
    appendString(out_, name);
    out_ += ": ";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    separate();
    appendString(out_, text);
    return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
    separate();
    out_ += json;
    return *this;
}

JsonWriter& JsonWriter::bytes(std::string_view raw) {
    separate();
    out_ += '"';
    for (char c : raw) {
        // Without the unsigned cast a negative char would become a huge code point and take the
        // surrogate branch.
        appendCodePoint(out_, static_cast<unsigned char>(c));
    }
    out_ += '"';
    return *this;
}

JsonWriter& JsonWriter::value(double number) {
    // Tested before separate() because null() calls it too; a second call would add a stray comma.
    if (!std::isfinite(number)) {
        return null();
    }
    separate();
    appendShortest(out_, number);
    return *this;
}

JsonWriter& JsonWriter::value(long long number) {
    separate();
    char buffer[24];
    out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, number).ptr);
    return *this;
}

JsonWriter& JsonWriter::value(unsigned long long number) {
    separate();
    char buffer[24];
    out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, number).ptr);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    separate();
    out_ += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    out_ += "null";
    return *this;
}

}  // namespace varn
