// Formatting in pieces on several threads gives the bytes of one thread, in order, for every length around the piece
// and threshold boundaries, also with several callers at once, and fails with the error of the earliest failing
// record or of the output.
#include "varn/core/detail/Pieces.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using varn::detail::formatInPieces;
using varn::detail::PieceText;

// Record i is its number and as many '#' as i % 50, so pieces differ in length.
template <typename Output>
void records(Output& out, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
        std::string line = std::to_string(i) + std::string(i % 50, '#') + "\n";
        char* p = out.claim(line.size());
        line.copy(p, line.size());
        out.advance(p + line.size());
    }
}

std::string inPieces(std::size_t count, std::size_t threshold, std::size_t piece) {
    PieceText out;
    formatInPieces(
        out, count, [](auto& text, std::size_t first, std::size_t last) { records(text, first, last); },
        [&out](std::string_view bytes) { out.append(bytes); }, threshold, piece);
    return std::string(out.view());
}

TEST(Pieces, SameBytesAsOneThread) {
    constexpr std::size_t piece = 7;
    for (std::size_t count : {0, 1, 6, 7, 8, 13, 14, 15, 21, 38, 1000}) {
        SCOPED_TRACE(count);
        std::string one = inPieces(count, std::size_t(-1), piece);
        EXPECT_EQ(inPieces(count, 1, piece), one);
        EXPECT_EQ(inPieces(count, 0, piece), one);
    }
    // Below the threshold everything is written straight into the output, no piece in between.
    EXPECT_EQ(inPieces(20, 21, piece), inPieces(20, 1, piece));
}

TEST(Pieces, EarliestFailureWins) {
    for (std::size_t bad : {3, 7, 10, 20}) {  // in the caller's piece, the helper's, and both
        SCOPED_TRACE(bad);
        PieceText out;
        try {
            formatInPieces(
                out, 30,
                [bad](auto& text, std::size_t first, std::size_t last) {
                    for (std::size_t i = first; i < last; ++i) {
                        if (i >= bad && i % 10 == bad % 10) {
                            throw std::runtime_error(std::to_string(i));
                        }
                        records(text, i, i + 1);
                    }
                },
                [&out](std::string_view bytes) { out.append(bytes); }, 1, 7);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), std::to_string(bad));
        }
    }
}

// Callers on several threads share the helpers: each still gets its own bytes.
TEST(Pieces, SeveralCallersAtOnce) {
    std::string one = inPieces(5000, std::size_t(-1), 7);
    std::vector<std::string> got(8);
    std::vector<std::thread> callers;
    for (std::string& text : got) {
        callers.emplace_back([&text] { text = inPieces(5000, 1, 7); });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    for (const std::string& text : got) {
        EXPECT_EQ(text, one);
    }
}

// An output that fails ends the run with its error; pieces still being formatted finish first.
TEST(Pieces, OutputFailureEndsTheRun) {
    std::size_t handed = 0;
    try {
        formatInPieces(
            handed, 1000, [](auto&, std::size_t, std::size_t) {},
            [&handed](std::string_view) {
                if (++handed == 3) {
                    throw std::runtime_error("disk full");
                }
            },
            1, 7);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "disk full");
    }
    EXPECT_EQ(handed, 3u);
}

}  // namespace
