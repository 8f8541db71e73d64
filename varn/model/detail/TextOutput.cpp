/*
 * Gathers text in one buffer that drain() passes to the file, deflated if asked, when an append
 * would exceed the limit. Without a file, drain() and finish() do nothing. Streamed output needs
 * finish() last: the destructor frees zlib's state but writes nothing.
 */
#include "varn/model/detail/TextOutput.hpp"

#include "varn/core/Error.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>

namespace varn::detail {

struct TextOutput::Zlib {
    z_stream stream{};
    std::string out;
};

TextOutput::TextOutput() = default;

TextOutput::TextOutput(AtomicFile& file, bool compress, std::size_t capacity) : limit_(capacity), file_(&file) {
    buffer_.reserve(capacity);
    if (compress) {
        zlib_ = std::make_unique<Zlib>();
        int status = deflateInit(&zlib_->stream, Z_DEFAULT_COMPRESSION);
        if (status != Z_OK) {
            zlib_.reset();
            throw Error(fmt::format("zlib compression failed ({})", status), file.path().string());
        }
        zlib_->out.resize(std::size_t(256) << 10);
    }
}

TextOutput::~TextOutput() {
    if (zlib_) {
        deflateEnd(&zlib_->stream);
    }
}

void TextOutput::deflateBuffer(int flush) {
    z_stream& z = zlib_->stream;
    z.next_in = reinterpret_cast<Bytef*>(buffer_.data());
    z.avail_in = static_cast<uInt>(buffer_.size());
    int status = Z_OK;
    // A full output buffer may mean more is pending, so another round follows; Z_FINISH repeats
    // until zlib reports the stream's end.
    do {
        z.next_out = reinterpret_cast<Bytef*>(zlib_->out.data());
        z.avail_out = static_cast<uInt>(zlib_->out.size());
        status = deflate(&z, flush);
        // Z_BUF_ERROR passes: after an exactly full output, the extra round may find nothing to
        // do.
        if (status == Z_STREAM_ERROR) {
            throw Error(fmt::format("zlib compression failed ({})", status), file_->path().string());
        }
        file_->write(std::string_view(zlib_->out.data(), zlib_->out.size() - z.avail_out));
    } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
}

void TextOutput::drain() {
    if (file_ == nullptr) {
        return;
    }
    if (zlib_) {
        deflateBuffer(Z_NO_FLUSH);
    } else {
        file_->write(buffer_);
    }
    buffer_.clear();
}

void TextOutput::finish() {
    if (file_ == nullptr) {
        return;
    }
    if (zlib_) {
        // Needed even with an empty buffer, to write the stream's end.
        deflateBuffer(Z_FINISH);
        buffer_.clear();
    } else {
        drain();
    }
}

std::string lineSafe(std::string_view text) {
    std::string out(text);
    // Where char is signed, an uncast UTF-8 byte such as 0xC3 would be negative and replaced too.
    std::replace_if(
        out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '_');
    return out;
}

}  // namespace varn::detail
