/*
 * Turns a table of ids, offsets and lengths, and the text bytes behind it, into a StringMap in two
 * passes. The first pass finds where each text lies, charges it to the budget and widens one range
 * until it covers them; that range is then copied once, and the second pass checks each text and
 * gives its id a view into the copy. decode and get reach read through decodeAt, which opens the
 * account that read charges.
 */
#include "varn/space/chunks/bwst.hpp"

#include "varn/core/Utf8.hpp"

#include <fmt/format.h>
#include <algorithm>

namespace varn::chunks::bwst {

namespace {

// What one id costs in the JSON of the table besides its text: the id, quotes and separators.
constexpr std::uint64_t entryCost = 16;

struct Span {
    std::uint32_t id;
    std::uint64_t at, end;  // in the chunk, cut at its end
};

}  // namespace

StringMap read(ChunkReader& r, const DecodeOptions& options, bool entryLines, std::uint32_t& dataSize,
               Spending& spending) {
    Diagnostics& out = options.sink();
    TableView t = r.table("strings");
    t.requireAtLeast(12);
    if (options.debug != 0) {
        print_table(t.entry_size, t.entry_count, out);
    }
    Cursor& c = r.cursor();
    dataSize = c.u32("string data size");
    std::uint64_t start = c.pos();
    std::uint64_t size = c.size();

    // The texts are copied once, as the one run of bytes they lie in, and every id views into it.
    std::vector<Span> spans(t.entry_count);
    // The range starts inverted, so the first text that is not empty sets both ends.
    std::uint64_t low = size, high = start;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        Cursor e = t.entry(i);
        Span& s = spans[i];
        s.id = e.u32("id");
        // Offsets count from the first text byte. With start 40, size 50, offset 5 and length 10
        // the span is 45 to 50 and costs 5 + 16 = 21.
        s.at = std::min<std::uint64_t>(start + e.u32("text offset"), size);
        s.end = std::min<std::uint64_t>(s.at + e.u32("text length"), size);
        if (!spending.spend(s.end - s.at + entryCost)) {
            t.fail(i, fmt::format("texts repeat beyond what the chunk can hold ({} bytes at most)", spending.limit()),
                   ErrorKind::limit);
        }
        if (s.at < s.end) {
            low = std::min(low, s.at);
            high = std::max(high, s.end);
        }
    }
    // When no entry has text, low is still the chunk size; it drops to start and zero bytes are
    // copied.
    low = std::min(low, high);
    ByteView all = c.data();
    auto area = std::make_shared<const std::string>(
        asText(all.subspan(static_cast<std::size_t>(low), static_cast<std::size_t>(high - low))));
    StringMap strings;
    // Taken before the pointer is moved away; the string itself stays where it is, so the view
    // holds.
    std::string_view text = *area;
    strings.share(std::move(area));
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const Span& s = spans[i];
        // An empty span may lie before low, where the subtraction would wrap, so it skips substr.
        std::string_view view = s.at < s.end ? text.substr(s.at - low, s.end - s.at) : std::string_view{};
        if (!isValidUtf8(view)) {
            t.fail(i, "text is not valid UTF-8");
        }
        strings.assign_view(s.id, view);
        if (options.debug != 0 && entryLines) {
            out.trace(fmt::format("{} {}", hex2(s.id, 8), view));
        }
    }
    return strings;
}

namespace {

StringMap decodeAt(ChunkReader& r, const DecodeOptions& options) {
    Spending spending(options.budget, r.cursor().size());
    std::uint32_t dataSize = 0;
    return read(r, options, true, dataSize, spending);
}

}  // namespace

StringMap decode(ByteView chunk, const DecodeOptions& options) {
    ChunkReader r(chunk, "bwst");
    return decodeAt(r, options);
}

StringMap get(ByteStream& f, int debug, Diagnostics* diagnostics) {
    return over_stream(f, "bwst", [&](ChunkReader& r) { return decodeAt(r, {debug, diagnostics, {}}); });
}

void toJSON(JsonWriter& out, const StringMap& strings) {
    out.beginObject();
    for (const auto& [id, text] : strings) {
        out.key(std::to_string(id)).value(text);
    }
    out.endObject();
}

}  // namespace varn::chunks::bwst
