#include "tests/support/Process.hpp"
#include "varn/core/ByteStream.hpp"
#include "varn/core/Cursor.hpp"
#include "varn/core/File.hpp"
#include "varn/core/JsonWriter.hpp"
#include "varn/core/MemoryBudget.hpp"
#include "varn/core/Number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using varn::Cursor;

TEST(Cursor, ReadsLittleEndianAndChecksBounds) {
    // The length is given because the data holds zero bytes; without it the string would end after
    // the eighth byte. Bytes 8 to 11 are -1.0f in little-endian order and the last byte is -1 as a
    // signed value.
    std::string bytes("\x01\x02\x03\x04\x05\x06\x07\x08\x00\x00\x80\xBF\xFF", 13);
    Cursor c(varn::asBytes(bytes), 0x100, "f.bin");
    EXPECT_EQ(c.u16(), 0x0201);
    EXPECT_EQ(c.u32(), 0x06050403u);
    EXPECT_EQ(c.u16(), 0x0807);
    EXPECT_EQ(c.f32(), -1.0f);
    EXPECT_EQ(c.i8(), -1);
    EXPECT_TRUE(c.atEnd());
    // Positions count from the start of this cursor, while reported offsets add the base: 0x100 +
    // 8 = 0x108.
    c.seek(8);
    Cursor sub = c.sub(4);
    EXPECT_EQ(sub.offset(), 0x108u);
    EXPECT_EQ(sub.remaining(), 4u);
    try {
        sub.u64("vertex count");
        FAIL();
    } catch (const varn::Error& e) {
        EXPECT_EQ(e.message(), "vertex count: truncated (8 bytes needed, 4 left)");
        EXPECT_EQ(e.offset(), 0x108u);
        EXPECT_STREQ(e.what(), "f.bin: offset 0x108: vertex count: truncated (8 bytes needed, 4 left)");
    }
    // A huge count never wraps around.
    EXPECT_THROW(c.skip(std::numeric_limits<std::size_t>::max()), varn::Error);
    // The data has 13 bytes, so position 13 is the end and 14 lies beyond it.
    EXPECT_THROW(c.seek(14), varn::Error);
}

TEST(ByteStream, MemoryAndFileKindsBehaveAlike) {
    varn::test::TempDir dir;
    varn::test::writeFile(dir / "f", "abcdef");
    varn::FileStream file(dir / "f");
    varn::MemoryStream memory(varn::toBytes("abcdef"));
    // The casts give both pointers one type, which the braced list needs. The steps depend on each
    // other: a read moves the position and the next one starts there.
    for (varn::ByteStream* s : {static_cast<varn::ByteStream*>(&file), static_cast<varn::ByteStream*>(&memory)}) {
        EXPECT_EQ(s->size(), 6u);
        EXPECT_EQ(varn::asText(s->read(4)), "abcd");
        EXPECT_EQ(varn::asText(s->read(4)), "ef");
        EXPECT_EQ(s->read(4).size(), 0u);
        s->seek(-3, varn::Whence::End);
        EXPECT_EQ(s->tell(), 3u);
        EXPECT_EQ(varn::asText(s->readAll()), "def");
        // Seeking past the end is allowed and reads nothing; seeking before the start, here 6 - 7
        // = -1, throws.
        s->seek(100);
        EXPECT_EQ(s->read(1).size(), 0u);
        EXPECT_THROW(s->seek(-7, varn::Whence::End), varn::Error);
    }
    EXPECT_THROW(varn::FileStream(dir / "missing"), varn::Error);
    EXPECT_THROW(varn::FileStream(dir.path()), varn::Error);
}

TEST(Number, Fixed6MatchesPrintf) {
    const double cases[] = {0.0,
                            -0.0,
                            0.5,
                            -0.5,
                            1.0 / 3,
                            0.0000005,
                            0.0000015,
                            0.0000025,
                            -0.0000004,
                            1e-300,
                            123456789.123456789,
                            3.4028234663852886e38,
                            1.7976931348623157e308,
                            2.5e-6,
                            0.1f};
    for (double v : cases) {
        // The largest double prints 309 digits, a point and six decimals, so 400 characters leave
        // room.
        char expected[400];
        std::snprintf(expected, sizeof expected, "%f", v);
        EXPECT_EQ(varn::fixed6(v), expected) << v;
    }
    EXPECT_EQ(varn::fixed6(-0.0), "-0.000000");
    EXPECT_EQ(varn::fixed6(std::nan("")), "nan");
    // The sign of a NaN is dropped, where printf may keep it; that is why NaN is not in the table.
    EXPECT_EQ(varn::fixed6(-std::nan("")), "nan");
    EXPECT_EQ(varn::fixed6(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(varn::fixed6(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(JsonWriter, OneLineAsciiWithNulls) {
    varn::JsonWriter w;
    w.beginObject()
        .key("name")
        .value("caf\xC3\xA9 \"q\" \\ \n \xF0\x9F\x98\x80")
        .key("list")
        .beginArray()
        .value(1)
        .value(-2)
        .value(0.5)
        .value(1.0)
        .value(1e16)
        .endArray()
        .key("none")
        .value(std::optional<int>())
        .key("flags")
        .beginArray()
        .value(true)
        .value(false)
        .endArray()
        .key("nan")
        .value(std::nan(""))
        .key("empty")
        .beginObject()
        .endObject()
        .key("raw")
        .bytes(std::string("a\xE9\x00", 3))
        .key("bad")
        .value("\xFF")
        .endObject();
    // Characters above U+FFFF become a surrogate pair, NaN becomes null, and a byte that is not
    // valid UTF-8 is written as the code point of the same value.
    EXPECT_EQ(w.str(),
              "{\"name\": \"caf\\u00e9 \\\"q\\\" \\\\ \\n \\ud83d\\ude00\", \"list\": [1, -2, 0.5, 1.0, 1e+16], "
              "\"none\": null, \"flags\": [true, false], \"nan\": null, \"empty\": {}, "
              "\"raw\": \"a\\u00e9\\u0000\", \"bad\": \"\\u00ff\"}");
}

TEST(JsonWriter, RealsReadBackExactly) {
    // The list includes the largest finite float and the smallest subnormal one, where lost digits
    // would show.
    for (float f : {0.1f, 1.0f / 3, 3.4028235e38f, 1e-45f, -7.25f}) {
        std::string text;
        varn::appendShortest(text, static_cast<double>(f));
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), static_cast<double>(f)) << text;
    }
}

TEST(File, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    varn::test::TempDir dir;
    varn::writeFileAtomic(dir / "out.txt", std::string_view("first"));
    varn::writeFileAtomic(dir / "out.txt", std::string_view("second"));
    EXPECT_EQ(varn::test::readFileText(dir / "out.txt"), "second");
    // One directory entry means the second write left no temporary file beside the output.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    EXPECT_THROW(varn::writeFileAtomic(dir / "no" / "such" / "folder.txt", std::string_view("x")), varn::Error);
    EXPECT_EQ(varn::asText(varn::readFile(dir / "out.txt")), "second");
}

// A server's budget: a bounded wait, a growth that never waits, and what a lease gives back.
TEST(MemoryBudget, TimedTakesGrowthAndShrinking) {
    using namespace std::chrono_literals;
    varn::MemoryBudget budget(100, "--memory-limit");
    varn::MemoryBudget::Lease first = budget.take(60, "a", 0ms);
    ASSERT_TRUE(first.held());
    EXPECT_FALSE(budget.take(50, "b", 20ms).held());
    EXPECT_FALSE(first.growTo(110));
    EXPECT_TRUE(first.growTo(100));
    EXPECT_EQ(first.bytes(), 100u);
    first.shrinkTo(30);
    varn::MemoryBudget::Lease second = budget.take(70, "b", 0ms);
    EXPECT_TRUE(second.held());
    EXPECT_FALSE(first.growTo(31));
    second.release();
    EXPECT_TRUE(first.growTo(100));
    EXPECT_THROW(budget.take(101, "c", 0ms), varn::Error);
}
