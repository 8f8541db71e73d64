// Formatting a long run of records on two cores: the run is cut into pieces of a fixed number of records; a helper
// thread formats every second piece while the caller's thread formats the one before it, and the pieces go out in
// order. At most two pieces are held at once, so memory stays bounded whatever the run's length, and the bytes are
// those of one thread. Runs shorter than the threshold are formatted on the caller's thread alone, straight into
// the output. Internal to the writers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <thread>

namespace varn::detail {

// A growing text buffer with the claim/advance interface of the writers' outputs, kept from piece to piece.
class PieceText {
public:
    static constexpr std::size_t MAX_CLAIM = 4096;

    char* claim(std::size_t n) {
        if (capacity_ - used_ < n) {
            grow(n);
        }
        return data_.get() + used_;
    }
    void advance(char* end) { used_ = static_cast<std::size_t>(end - data_.get()); }
    void append(std::string_view text) {
        std::memcpy(claim(text.size()), text.data(), text.size());
        used_ += text.size();
    }
    std::string_view view() const { return {data_.get(), used_}; }
    void clear() { used_ = 0; }

private:
    void grow(std::size_t n) {
        std::size_t capacity = std::max({capacity_ * 2, used_ + n, std::size_t(64) << 10});
        std::unique_ptr<char[]> data(new char[capacity]);
        if (used_ > 0) {
            std::memcpy(data.get(), data_.get(), used_);
        }
        data_ = std::move(data);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
};

// Runs with at least this many records are formatted on two threads, in pieces of PIECE_RECORDS.
inline constexpr std::size_t PARALLEL_RECORDS = std::size_t(1) << 16;
inline constexpr std::size_t PIECE_RECORDS = std::size_t(1) << 14;

// Formats records [0, count) in order. format(out, first, last) writes records [first, last) through out, either
// the caller's output or a PieceText; emit(view) hands a finished piece on. An exception from either thread ends
// the run and is rethrown here; when both throw, the one of the earlier records, as on one thread.
template <typename Output, typename Format, typename Emit>
void formatInPieces(Output& out, std::size_t count, Format&& format, Emit&& emit,
                    std::size_t threshold = PARALLEL_RECORDS, std::size_t piece = PIECE_RECORDS) {
    if (count < threshold || piece == 0) {
        format(out, std::size_t(0), count);
        return;
    }
    PieceText mine;
    PieceText theirs;
    for (std::size_t first = 0; first < count; first += 2 * piece) {
        std::size_t middle = std::min(first + piece, count);
        std::size_t last = std::min(middle + piece, count);
        std::exception_ptr failure;
        std::thread helper;
        if (middle < last) {
            helper = std::thread([&] {
                try {
                    theirs.clear();
                    format(theirs, middle, last);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
        }
        try {
            mine.clear();
            format(mine, first, middle);
            emit(mine.view());  // written out while the helper still formats
        } catch (...) {
            if (helper.joinable()) {
                helper.join();
            }
            throw;
        }
        if (helper.joinable()) {
            helper.join();
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        if (middle < last) {
            emit(theirs.view());
        }
    }
}

}  // namespace varn::detail
