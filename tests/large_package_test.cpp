// Packages past 4 GiB: an entry that lies beyond the 32-bit offsets, behind a stored entry of more than 4 GiB, is
// listed, found and read, by the library and by `varn pkg`. The package is a sparse file, so the test costs a few
// kilobytes of disk; it skips itself where the file system makes no sparse files.
#include "tests/support/LittleEndian.hpp"
#include "tests/support/Process.hpp"
#include "varn/package/Packages.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace varn::test;

void putU64(std::string& out, std::uint64_t value) {
    putU32(out, static_cast<std::uint32_t>(value));
    putU32(out, static_cast<std::uint32_t>(value >> 32));
}

// A zip64 archive: "big.bin" (stored, `bigSize` zero bytes, left as a hole; never read, so its CRC is left 0) and
// then "after.txt" holding `text`, whose local header starts past 4 GiB.
std::vector<std::pair<std::uint64_t, std::string>> largeArchive(std::uint64_t bigSize, const std::string& text,
                                                                std::uint64_t& fileSize) {
    const std::string big = "big.bin", after = "after.txt";
    auto local = [](const std::string& name, std::uint32_t crc, std::uint32_t size32, const std::string& extra) {
        std::string out;
        putU32(out, 0x04034b50);
        putU16(out, 45);
        putU16(out, 0);     // flags
        putU16(out, 0);     // stored
        putU16(out, 0);     // time
        putU16(out, 0x21);  // 1980-01-01
        putU32(out, crc);
        putU32(out, size32);  // compressed
        putU32(out, size32);
        putU16(out, static_cast<std::uint16_t>(name.size()));
        putU16(out, static_cast<std::uint16_t>(extra.size()));
        return out + name + extra;
    };
    std::string sizes;  // the zip64 field of the big entry: its size and compressed size
    putU16(sizes, 1);
    putU16(sizes, 16);
    putU64(sizes, bigSize);
    putU64(sizes, bigSize);
    std::uint32_t bigCrc = 0;
    std::uint32_t textCrc = crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));

    std::string first = local(big, bigCrc, 0xFFFFFFFF, sizes);
    std::uint64_t afterAt = first.size() + bigSize;
    std::string second = local(after, textCrc, static_cast<std::uint32_t>(text.size()), "") + text;

    auto central = [](const std::string& name, std::uint32_t crc, std::uint32_t size32, std::uint32_t offset32,
                      const std::string& extra) {
        std::string out;
        putU32(out, 0x02014b50);
        putU16(out, 45);
        putU16(out, 45);
        putU16(out, 0);
        putU16(out, 0);
        putU16(out, 0);
        putU16(out, 0x21);
        putU32(out, crc);
        putU32(out, size32);
        putU32(out, size32);
        putU16(out, static_cast<std::uint16_t>(name.size()));
        putU16(out, static_cast<std::uint16_t>(extra.size()));
        putU16(out, 0);  // comment
        putU16(out, 0);  // disk
        putU16(out, 0);  // internal attributes
        putU32(out, 0);  // external attributes
        putU32(out, offset32);
        return out + name + extra;
    };
    std::string offset;  // the zip64 field of the second entry: its local header's offset only
    putU16(offset, 1);
    putU16(offset, 8);
    putU64(offset, afterAt);
    std::string directory = central(big, bigCrc, 0xFFFFFFFF, 0, sizes) +
                            central(after, textCrc, static_cast<std::uint32_t>(text.size()), 0xFFFFFFFF, offset);
    std::uint64_t directoryAt = afterAt + second.size();
    std::uint64_t end64At = directoryAt + directory.size();

    std::string tail = directory;
    putU32(tail, 0x06064b50);
    putU64(tail, 44);
    putU16(tail, 45);
    putU16(tail, 45);
    putU32(tail, 0);
    putU32(tail, 0);
    putU64(tail, 2);
    putU64(tail, 2);
    putU64(tail, directory.size());
    putU64(tail, directoryAt);
    putU32(tail, 0x07064b50);
    putU32(tail, 0);
    putU64(tail, end64At);
    putU32(tail, 1);
    putU32(tail, 0x06054b50);
    putU16(tail, 0);
    putU16(tail, 0);
    putU16(tail, 0xFFFF);
    putU16(tail, 0xFFFF);
    putU32(tail, 0xFFFFFFFF);
    putU32(tail, 0xFFFFFFFF);
    putU16(tail, 0);
    fileSize = directoryAt + tail.size();
    return {{0, first}, {afterAt, second}, {directoryAt, tail}};
}

TEST(LargePackages, AnEntryPastFourGibibytesIsListedFoundAndRead) {
    TempDir dir;
    fs::create_directories(dir / "res/packages");
    const std::uint64_t bigSize = (std::uint64_t{1} << 32) + (std::uint64_t{1} << 16);
    std::uint64_t fileSize = 0;
    auto pieces = largeArchive(bigSize, "after the hole", fileSize);
    if (!writeSparseFile(dir / "res/packages/large.pkg", fileSize, pieces)) {
        GTEST_SKIP() << "this file system makes no sparse files";
    }
    ASSERT_GT(fs::file_size(dir / "res/packages/large.pkg"), std::uint64_t{1} << 32);

    varn::PackageOptions options;
    options.maxEntrySize = bigSize;
    varn::Packages packages(dir.path(), options);
    EXPECT_TRUE(packages.problems().empty());
    std::optional<varn::PackageFile> big = packages.find("big.bin");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size, bigSize);
    EXPECT_EQ(varn::asText(packages.read("after.txt")), "after the hole");

#ifdef VARN_TOOL_EXE
    const std::string game = varn::platform::utf8(dir.path());
    ProcessResult r = runProcess({VARN_TOOL_EXE, "pkg", "--game", game, "cat", "after.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "after the hole");
    r = runProcess({VARN_TOOL_EXE, "pkg", "--game", game, "ls"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "big.bin\nafter.txt\n");
#endif
}

}  // namespace
