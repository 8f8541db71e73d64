/*
 * Checks how tables are read from a stream: an entry size and a count, four bytes each, followed
 * by the entries. read_table loads the entries at once, while Table reads only the header and
 * leaves the entries to a TableIterator; both lead the stream to the next table, since tables
 * follow one another without a gap. Further tests cover hex formatting, fixed-width unpacking and
 * the string map loaded from a saved chunk.
 */
#include "tests/support/Capture.hpp"
#include "tests/support/SpaceBuilder.hpp"
#include "tests/support/WorkingFolder.hpp"
#include "varn/space/chunks/table.hpp"
#include "varn/space/chunks/utility.hpp"
#include "varn/core/Error.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace varn;
using namespace varn::chunks;
using varn::test::table;
using varn::test::u32le;

namespace {

MemoryStream streamOf(const std::string& bytes) {
    return MemoryStream(toBytes(bytes));
}

std::string text(ByteView bytes) {
    return std::string(asText(bytes));
}

}  // namespace

TEST(Hex2, Forms) {
    struct Case {
        std::uint64_t arg;
        std::size_t size;
        bool reverse;
        const char* expected;
    };
    // The size is a minimum width: 26 is padded to 0000001A, while 0x123456789 keeps its nine
    // digits. Reversing swaps the order of digit pairs cut from the left, so 00000012 becomes
    // 12000000, and ABC, cut into AB and C, becomes CAB.
    for (const Case& c : std::initializer_list<Case>{{255, 0, false, "FF"},
                                                     {26, 8, false, "0000001A"},
                                                     {18, 8, true, "12000000"},
                                                     {0xABC, 0, true, "CAB"},
                                                     {0, 0, false, "0"},
                                                     {0x123456789, 8, false, "123456789"},
                                                     {0xE84, 0, false, "E84"}}) {
        EXPECT_EQ(hex2(c.arg, c.size, c.reverse), c.expected) << c.arg;
    }
}

TEST(Unp, ExactWidthOnly) {
    EXPECT_EQ(unp<std::uint32_t>(asBytes(u32le(0xA1B2C3D4))), 0xA1B2C3D4u);
    EXPECT_EQ(unp<float>(asBytes(test::f32le(1.5f))), 1.5f);
    // Three bytes for a 4-byte integer and five for a 4-byte float both fail, so surplus bytes are
    // not dropped silently.
    EXPECT_THROW(unp<std::uint32_t>(asBytes("abc")), Error);
    EXPECT_THROW(unp<float>(asBytes("abcde")), Error);
}

TEST(ReadTable, ReadsEntriesAndStopsAtNextTable) {
    std::string bytes = table(3, {"abc", "def"}) + table(2, {"gh"});
    MemoryStream f = streamOf(bytes);
    TableRecord t = read_table(f);
    EXPECT_EQ(t.entry_size, 3u);
    EXPECT_EQ(t.entry_count, 2u);
    ASSERT_EQ(t.entries().size(), 2u);
    EXPECT_EQ(text(t.entry(1)), "def");
    // Two entries of 3 bytes after the 8-byte header end at 14, where the next header starts.
    EXPECT_EQ(f.tell(), 14u);
    EXPECT_EQ(read_table(f).entry_size, 2u);
}

TEST(ReadTable, EmptyAndZeroSizeEntries) {
    MemoryStream empty = streamOf(table(7, {}) + "rest");
    EXPECT_EQ(read_table(empty).entries().size(), 0u);
    EXPECT_EQ(empty.tell(), 8u);

    // Entries of size 0 still count: three empty ones come back, though the stream moves past the
    // header only.
    MemoryStream zero = streamOf(table(0, {"", "", ""}) + "rest");
    TableRecord t = read_table(zero);
    EXPECT_EQ(t.entries(), std::vector<Bytes>(3));
    EXPECT_EQ(zero.tell(), 8u);
}

TEST(ReadTable, ShortHeaderAndCorruptCountFail) {
    MemoryStream shortHeader = streamOf(u32le(4) + "xy");
    EXPECT_THROW(read_table(shortHeader), Error);
    // A count far beyond the bytes left fails before anything is read.
    MemoryStream huge = streamOf(u32le(4) + u32le(0xFFFFFFFF) + "abcd");
    EXPECT_THROW(read_table(huge), Error);
}

TEST(PrintTable, TwoLines) {
    TableRecord t;
    t.entry_size = 12;
    t.entry_count = 5;
    EXPECT_EQ(test::captureStdout([&] { print_table(t); }), "size  12\ncount 5\n");
}

TEST(Table, IteratesLazilyAndLeavesStreamAtNextTable) {
    std::string bytes = "xx" + table(4, {u32le(1), u32le(2)}) + table(4, {u32le(3)});
    MemoryStream f = streamOf(bytes);
    f.seek(2);
    Table t(f, 0, "first");
    EXPECT_EQ(t.position, 2u);
    // The size includes the header: 8 + 2 * 4 = 16, which puts the end at 2 + 16 = 18.
    EXPECT_EQ(t.size, 16u);
    EXPECT_EQ(t.end, 18u);
    EXPECT_EQ(f.tell(), 10u);  // only the header was read
    // A new iterator starts at the first entry wherever the stream stands, so the second pass sees
    // the same entries although the first left the stream at the end.
    for (int pass = 0; pass < 2; ++pass) {
        TableIterator it(t);
        std::vector<std::string> seen;
        while (auto e = it.next()) {
            seen.push_back(text(*e));
        }
        EXPECT_EQ(seen, (std::vector<std::string>{u32le(1), u32le(2)}));
        EXPECT_EQ(f.tell(), t.end);
    }
    Table second(f);
    EXPECT_EQ(second.itemCount, 1u);
}

TEST(Table, TraceLevels) {
    std::string bytes = table(6, {u32le(10) + "zz", u32le(255) + "yy"}) + table(3, {"abc"});
    struct Case {
        int debug;
        const char* expected;
    };
    // Level 1 prints the header, level 2 also each entry as whole 4-byte words. A 6-byte entry
    // shows one word and leaves out its last two bytes; a 3-byte entry shows an empty list. The
    // second table's position is decimal: 8 + 2 * 6 = 20.
    for (const Case& c :
         std::initializer_list<Case>{{0, ""},
                                     {1, "=== TABLE t ===\nposition 0\nsize 6\ncount 2\n"},
                                     {2,
                                      "=== TABLE t ===\nposition 0\nsize 6\ncount 2\n['0000000A']\n['000000FF']\n"
                                      "=== TABLE t ===\nposition 20\nsize 3\ncount 1\n[]\n"}}) {
        MemoryStream f = streamOf(bytes);
        std::string trace = test::captureStdout([&] {
            for (int i = 0; i < (c.debug == 2 ? 2 : 1); ++i) {
                Table t(f, c.debug, "t");
                TableIterator it(t);
                // The entries are dropped here; calling next is what makes level 2 print them.
                while (it.next()) {
                }
            }
        });
        EXPECT_EQ(trace, c.expected) << c.debug;
    }
}

TEST(Table, ShortHeaderAndCorruptCountFail) {
    MemoryStream shortHeader = streamOf(u32le(4) + "xy");
    EXPECT_THROW(Table{shortHeader}, Error);
    // The product is 2^32, which wraps to 0 in 32 bits and would then look like an empty table, so
    // the size check needs wider arithmetic.
    MemoryStream huge = streamOf(u32le(0x10000) + u32le(0x10000));
    EXPECT_THROW(Table{huge}, Error);
}

TEST(GetBwst, ReadsSavedStringTable) {
    test::WorkingFolder folder("get_bwst");
    std::filesystem::create_directories("temps");
    // The file is found relative to the working folder and does not exist yet.
    EXPECT_THROW(get_bwst(), Error);
    {
        // The inner scope closes the stream, so the data is written out before get_bwst reads it.
        std::ofstream out("temps/BWST.chunk", std::ios::binary);
        out << test::strings({{7, "abc"}, {9, "\xFF\xFE"}, {7, "later"}}, 16);
    }
    auto map = get_bwst();
    // Three entries give two ids, as the later 7 replaces the first. Values stay raw bytes, so FF
    // FE is kept although it is not UTF-8.
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(7), toBytes("later"));
    EXPECT_EQ(map.at(9), toBytes("\xFF\xFE"));
}
