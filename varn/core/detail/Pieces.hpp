// Formatting a long run of records on several cores: the run is cut into pieces of a fixed number of records; the
// caller's thread and the helpers of one worker pool (its threads made once per process) each take the next piece
// and format it into a text of its own, and the caller hands the finished pieces on in order. At most a window of
// pieces is held at once, so memory stays bounded whatever the run's length, and the bytes are those of one
// thread. Runs shorter than the threshold are formatted on the caller's thread alone, straight into the output.
// Internal to the writers.
#pragma once

#include "varn/core/detail/HugePages.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

namespace varn::detail {

// A growing text buffer with the claim/advance interface of the writers' outputs, kept from piece to piece. Large
// buffers sit on huge pages: a piece of a megabyte or two is then one page fault, not hundreds.
class PieceText {
public:
    static constexpr std::size_t MAX_CLAIM = 4096;

    PieceText() = default;
    PieceText(PieceText&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          capacity_(std::exchange(other.capacity_, 0)),
          used_(std::exchange(other.used_, 0)) {}
    PieceText& operator=(PieceText&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            capacity_ = std::exchange(other.capacity_, 0);
            used_ = std::exchange(other.used_, 0);
        }
        return *this;
    }
    ~PieceText() { release(); }

    char* claim(std::size_t n) {
        if (capacity_ - used_ < n) {
            grow(n);
        }
        return data_ + used_;
    }
    void advance(char* end) { used_ = static_cast<std::size_t>(end - data_); }
    void append(std::string_view text) {
        std::memcpy(claim(text.size()), text.data(), text.size());
        used_ += text.size();
    }
    std::string_view view() const { return {data_, used_}; }
    void clear() { used_ = 0; }
    std::size_t capacity() const { return capacity_; }

private:
    void grow(std::size_t n) {
        std::size_t capacity = std::max({capacity_ * 2, used_ + n, std::size_t(64) << 10});
        auto* data = static_cast<char*>(allocateLarge(capacity));
        if (used_ > 0) {
            std::memcpy(data, data_, used_);
        }
        release();
        data_ = data;
        capacity_ = capacity;
    }
    void release() noexcept {
        if (data_ != nullptr) {
            freeLarge(data_, capacity_);
        }
    }

    char* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
};

// Runs with at least this many records are formatted on several threads, in pieces of PIECE_RECORDS.
inline constexpr std::size_t PARALLEL_RECORDS = std::size_t(1) << 16;
inline constexpr std::size_t PIECE_RECORDS = std::size_t(1) << 14;

// One run in pieces, without the types of its callbacks: format(context, text, first, last) and
// emit(context, text).
struct PieceCalls {
    void* context;
    void (*format)(void* context, PieceText& text, std::size_t first, std::size_t last);
    void (*emit)(void* context, std::string_view text);
};

// Formats records [0, count) in pieces of `piece` records and hands them to emit in order (see formatInPieces).
void runInPieces(std::size_t count, std::size_t piece, const PieceCalls& calls);

// Formats records [0, count) in order. format(out, first, last) writes records [first, last) through out, either
// the caller's output or a PieceText; emit(view) hands a finished piece on, always on the caller's thread. An
// exception from any piece or from emit ends the run and is rethrown here, once no piece is still being
// formatted; of several, the one of the earliest records, as on one thread.
template <typename Output, typename Format, typename Emit>
void formatInPieces(Output& out, std::size_t count, Format&& format, Emit&& emit,
                    std::size_t threshold = PARALLEL_RECORDS, std::size_t piece = PIECE_RECORDS) {
    if (count < threshold || piece == 0) {
        format(out, std::size_t(0), count);
        return;
    }
    struct Both {
        Format& format;
        Emit& emit;
    } both{format, emit};
    PieceCalls calls{&both,
                     [](void* context, PieceText& text, std::size_t first, std::size_t last) {
                         static_cast<Both*>(context)->format(text, first, last);
                     },
                     [](void* context, std::string_view text) { static_cast<Both*>(context)->emit(text); }};
    runInPieces(count, piece, calls);
}

}  // namespace varn::detail
