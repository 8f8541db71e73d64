#include "varn/core/detail/TextOutput.hpp"
#include "varn/core/Platform.hpp"

#include "varn/core/Error.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace varn::detail {

struct TextOutput::Zlib {
    z_stream stream{};
    std::string out;
};

namespace {

constexpr std::size_t IN_MEMORY_PIECE = std::size_t(64) << 10;
// Texts this long are handed to a streamed output's file at once.
constexpr std::size_t DIRECT_PIECE = std::size_t(256) << 10;

}  // namespace

TextOutput::TextOutput() : buffer_(new char[IN_MEMORY_PIECE]) {
    pos_ = buffer_.get();
    end_ = pos_ + IN_MEMORY_PIECE;
}

TextOutput::TextOutput(AtomicFile& file, bool compress, std::size_t capacity) : file_(&file) {
    capacity = std::max(capacity, MAX_CLAIM);
    buffer_.reset(new char[capacity]);
    pos_ = buffer_.get();
    end_ = pos_ + capacity;
    if (compress) {
        zlib_ = std::make_unique<Zlib>();
        int status = deflateInit(&zlib_->stream, Z_DEFAULT_COMPRESSION);
        if (status != Z_OK) {
            zlib_.reset();
            throw Error(ErrorKind::invalid, fmt::format("zlib compression failed ({})", status),
                        platform::shownPath(file.path()));
        }
        zlib_->out.resize(std::size_t(256) << 10);
    }
}

// Frees zlib's state only; text still buffered is not handed on here.
TextOutput::~TextOutput() {
    if (zlib_) {
        deflateEnd(&zlib_->stream);
    }
}

void TextOutput::handOn(std::string_view piece, bool last) {
    if (file_ == nullptr) {
        whole_.append(piece);
        return;
    }
    if (!zlib_) {
        file_->write(piece);
        return;
    }
    // One zlib stream whatever the pieces: deflate's output depends only on the bytes and the final Z_FINISH.
    z_stream& z = zlib_->stream;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    int flush = last ? Z_FINISH : Z_NO_FLUSH;
    int status = Z_OK;
    do {
        z.next_out = reinterpret_cast<Bytef*>(zlib_->out.data());
        z.avail_out = static_cast<uInt>(zlib_->out.size());
        status = deflate(&z, flush);
        if (status == Z_STREAM_ERROR) {
            throw Error(ErrorKind::invalid, fmt::format("zlib compression failed ({})", status),
                        platform::shownPath(file_->path()));
        }
        file_->write(std::string_view(zlib_->out.data(), zlib_->out.size() - z.avail_out));
    } while (z.avail_out == 0 || (last && status != Z_STREAM_END));
}

void TextOutput::drain() {
    handOn(std::string_view(buffer_.get(), static_cast<std::size_t>(pos_ - buffer_.get())), false);
    pos_ = buffer_.get();
}

void TextOutput::append(std::string_view text) {
    if (file_ != nullptr && text.size() >= DIRECT_PIECE) {
        // A formatted piece goes to the file as it is, without a copy through the buffer.
        if (pos_ != buffer_.get()) {
            drain();
        }
        handOn(text, false);
        return;
    }
    if (static_cast<std::size_t>(end_ - pos_) < text.size()) {
        drain();
        if (static_cast<std::size_t>(end_ - pos_) < text.size()) {
            handOn(text, false);
            return;
        }
    }
    std::memcpy(pos_, text.data(), text.size());
    pos_ += text.size();
}

std::string& TextOutput::text() {
    drain();
    return whole_;
}

void TextOutput::finish() {
    if (file_ == nullptr) {
        return;
    }
    // Handed on even when empty, because deflate needs the Z_FINISH call to write its trailer.
    std::string_view rest(buffer_.get(), static_cast<std::size_t>(pos_ - buffer_.get()));
    pos_ = buffer_.get();
    handOn(rest, true);
}

void TextOutput::appendLineSafe(std::string_view text) {
    while (!text.empty()) {
        std::size_t n = std::min(text.size(), MAX_CLAIM);
        char* p = claim(n);
        for (std::size_t i = 0; i < n; ++i) {
            auto c = static_cast<unsigned char>(text[i]);
            // Bytes from 0x80 up pass unchanged, so a UTF-8 sequence survives even when split
            // between two rounds.
            p[i] = c < 0x20 || c == 0x7F ? '_' : text[i];
        }
        advance(p + n);
        text.remove_prefix(n);
    }
}

}  // namespace varn::detail
