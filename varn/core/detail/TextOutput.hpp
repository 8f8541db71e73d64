// The text a writer produces, either kept whole in memory (for callers that want the text) or handed on in
// bounded pieces to an output file as it grows, optionally through one zlib stream. Internal to the writers.
#pragma once

#include "varn/core/File.hpp"

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace varn::detail {

class TextOutput {
public:
    // In memory: everything stays in text().
    TextOutput();
    // Streamed: pieces of `capacity` bytes go to file, as one zlib stream (RFC 1950, default level) when compress
    // is on.
    TextOutput(AtomicFile& file, bool compress, std::size_t capacity = std::size_t(4) << 20);
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;
    ~TextOutput();

    // Room for n more bytes (n at most MAX_CLAIM) at the returned pointer; advance() with the end of what was
    // written there. Lines are formatted straight into the buffer, without a copy.
    static constexpr std::size_t MAX_CLAIM = 4096;
    char* claim(std::size_t n) {
        if (static_cast<std::size_t>(end_ - pos_) < n) {
            drain();
        }
        return pos_;
    }
    void advance(char* end) { pos_ = end; }

    void append(std::string_view text);
    void append(const char* begin, const char* end) { append(std::string_view(begin, end - begin)); }
    // Appends text with every control character (C0 and DEL) written as '_', so that a name or path taken from a
    // file cannot end its line in an output made of lines.
    void appendLineSafe(std::string_view text);

    // The whole text of an in-memory output.
    std::string& text();
    // Hands on what is left and ends the zlib stream; the file is then complete, ready for commit.
    void finish();

private:
    void drain();
    void handOn(std::string_view piece, bool last);

    struct Zlib;
    std::unique_ptr<char[]> buffer_;
    char* pos_ = nullptr;
    char* end_ = nullptr;
    std::string whole_;  // the text of an in-memory output
    AtomicFile* file_ = nullptr;
    std::unique_ptr<Zlib> zlib_;
};

}  // namespace varn::detail
