// Files past 4 GiB: sizes and positions are 64-bit on every system (Windows' C long is 32 bits). The files are
// sparse, so they take no room where the file system has holes; where it has none and the disk is too small, the
// test says so and skips.
#include "tests/support/Process.hpp"
#include "varn/core/ByteStream.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t large = (std::uint64_t{4} << 30) + 4096;  // past 4 GiB

TEST(LargeFiles, SizesAndSeeksPastFourGiB) {
    varn::test::TempDir dir;
    fs::path file = dir / "large.bin";
    {
        std::ofstream out(file, std::ios::binary);
    }
    std::error_code error;
    fs::resize_file(file, large, error);
    if (error || fs::space(dir.path()).available < 1u << 20) {
        GTEST_SKIP() << "no room for a sparse file of " << large << " bytes: " << error.message();
    }
    {
        std::fstream tail(file, std::ios::binary | std::ios::in | std::ios::out);
        tail.seekp(static_cast<std::streamoff>(large - 8));
        tail.write("lastbyte", 8);
        ASSERT_TRUE(tail.good());
    }
    varn::FileStream stream(file);
    EXPECT_EQ(stream.size(), large);
    stream.seek(-8, varn::Whence::End);
    EXPECT_EQ(stream.tell(), large - 8);
    std::byte got[8];
    ASSERT_EQ(stream.read(got, sizeof got), sizeof got);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got), sizeof got), "lastbyte");
    EXPECT_EQ(stream.read(got, 1), 0u);
}

}  // namespace
