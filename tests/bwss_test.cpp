/*
 * Feeds built chunks to the bwss decoder, which prints what it reads, and compares the printed
 * text. Table A stands at the start, and tables B to G follow one another from position 3716, E84
 * in hex; ids found in the string map are printed with their index and text. Most tests capture
 * stdout through dump, while the last passes its own sink to see what was printed before a
 * failure.
 */
#include "varn/space/chunks/bwss.hpp"
#include "tests/support/Capture.hpp"
#include "tests/support/SpaceBuilder.hpp"
#include "varn/core/Error.hpp"

#include <gtest/gtest.h>

using namespace varn;
using namespace varn::chunks;
namespace t = varn::test;

namespace {

StringMap strings() {
    StringMap m;
    m.assign(1, "one");
    m.assign(0xAB, "ab");
    return m;
}

std::string dump(const std::string& bytes, int debug = 0) {
    return t::captureStdout([&] {
        MemoryStream f(toBytes(bytes));
        bwss::get(f, strings(), debug);
    });
}

std::string sample() {
    // Table A has two words, so it ends at 8 + 8 = 16, printed as position 10. Table D is looked
    // up byte by byte: 01 and AB match strings at indexes 0 and 2, 00 matches none. Table E has
    // two entries of size 0, which print as blank lines.
    return t::bwss(t::wordTable({{1, 2}}),
                   {t::table({}), t::wordTable({{0xAB}}), t::table(3, {std::string("\x01\x00\xAB", 3)}),
                    t::table(0, {"", ""}), t::table({}), t::wordTable({{1, 0xFFFFFFFF}})});
}

}  // namespace

TEST(Bwss, DumpsEveryTable) {
    std::string expected =
        "size  8\ncount 1\n['00000001', '00000002']\n0 one\nposition 10\nposition E84\n"
        "size  0\ncount 0\nposition E8C\n"
        "size  4\ncount 1\n['000000AB']\n0 ab\nposition E98\n"
        "size  3\ncount 1\n01 00 AB\n0 one\n2 ab\nposition EA3\n"
        "size  0\ncount 2\n\n\nposition EAB\n"
        "size  0\ncount 0\nposition EB3\n"
        "size  8\ncount 1\n00000001 FFFFFFFF\n0 one\nposition EC3\n";
    EXPECT_EQ(dump(sample()), expected);
    EXPECT_EQ(dump(sample(), 1), expected);
}

TEST(Bwss, TableBStandsAt3716WhateverTableA) {
    // A thousand words end at 8 + 4000 = 4008, FA8 in hex, past the start of table B, so the
    // reader has to move back. The zeros from there on read as empty tables.
    std::vector<std::string> zeros(1000, t::u32le(0));
    std::string bytes = t::table(4, zeros) + std::string(48, '\0');
    std::string out = dump(bytes);
    EXPECT_NE(out.find("position FA8\nposition E84\nsize  0\ncount 0\nposition E8C\n"), std::string::npos);
}

TEST(Bwss, Failures) {
    std::string good = sample();
    // The last cut keeps table B, table C with its one word and the header of D, then two of D's
    // three bytes.
    for (const std::string& bytes : {
             std::string(), t::wordTable({{1}}),        // too short for table B at 3716
             t::bwss(t::table(6, {"abcdef"}), {}),      // table A entries not words
             good.substr(0, good.size() - 4),           // table G cut short
             good.substr(0, 3716 + 8 + 8 + 4 + 8 + 2),  // table D cut short
         }) {
        EXPECT_THROW(dump(bytes), Error) << bytes.size();
    }
    std::string badG = t::bwss(
        t::table({}), {t::table({}), t::table({}), t::table({}), t::table({}), t::table({}), t::table(6, {"abcdef"})});
    EXPECT_THROW(dump(badG), Error);
}

TEST(Bwss, ShortChunkPrintsTheMoveToTableBBeforeFailing) {
    // The move to 3716 and its position line come before table B's header is read, and stay printed.
    for (const std::string& bytes : {t::wordTable({{1}}), t::bwss(t::wordTable({{1}}), {})}) {
        CapturedDiagnostics out;
        EXPECT_THROW(bwss::decode(asBytes(bytes), strings(), {0, &out, {}}), Error) << bytes.size();
        EXPECT_EQ(out.text(), "size  4\ncount 1\n['00000001']\n0 one\nposition C\nposition E84\n") << bytes.size();
    }
}
