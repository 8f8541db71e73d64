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
    // Streamed: pieces of about `capacity` bytes go to file, as one zlib stream (RFC 1950, default level) when
    // compress is on.
    TextOutput(AtomicFile& file, bool compress, std::size_t capacity = std::size_t(4) << 20);
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;
    ~TextOutput();

    void append(std::string_view text) {
        if (buffer_.size() + text.size() > limit_) {
            drain();
        }
        buffer_.append(text);
    }
    void append(const char* begin, const char* end) { append(std::string_view(begin, end - begin)); }

    // The whole text of an in-memory output.
    std::string& text() { return buffer_; }
    // Hands on what is left and ends the zlib stream; the file is then complete, ready for commit.
    void finish();

private:
    void drain();
    void deflateBuffer(int flush);

    struct Zlib;
    std::string buffer_;
    std::size_t limit_ = std::numeric_limits<std::size_t>::max();
    AtomicFile* file_ = nullptr;
    std::unique_ptr<Zlib> zlib_;
};

// The text with every control character (C0 and DEL) replaced by '_', so that a name or path taken from a file
// cannot end its line in an output made of lines.
std::string lineSafe(std::string_view text);

}  // namespace varn::detail
