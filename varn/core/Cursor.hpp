// A bounds-checked little-endian reader over bytes in memory. Every read compares the bytes wanted with the bytes
// left before it touches them; a short read throws varn::Error naming the field, the source and the absolute offset.
#pragma once

#include "varn/core/Bytes.hpp"
#include "varn/core/Error.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace varn {

class Cursor {
public:
    Cursor() = default;
    // base: the offset of data[0] in the file, so errors give absolute offsets; source: a file or section name.
    explicit Cursor(ByteView data, std::uint64_t base = 0, std::string_view source = {})
        : data_(data), base_(base), source_(source) {}

    std::size_t size() const noexcept { return data_.size(); }
    std::size_t pos() const noexcept { return pos_; }
    std::size_t remaining() const noexcept { return data_.size() - pos_; }
    bool atEnd() const noexcept { return pos_ >= data_.size(); }
    // Absolute offset of the position in the file.
    std::uint64_t offset() const noexcept { return base_ + pos_; }
    std::string_view source() const noexcept { return source_; }
    ByteView data() const noexcept { return data_; }

    // Fails unless n bytes are left.
    void need(std::size_t n, std::string_view what) const {
        if (n > remaining()) {
            failShort(n, what);
        }
    }

    std::uint8_t u8(std::string_view what = "u8") { return static_cast<std::uint8_t>(take(1, what)[0]); }
    std::int8_t i8(std::string_view what = "i8") { return static_cast<std::int8_t>(u8(what)); }
    std::uint16_t u16(std::string_view what = "u16") { return load<std::uint16_t>(what); }
    std::uint32_t u32(std::string_view what = "u32") { return load<std::uint32_t>(what); }
    std::uint64_t u64(std::string_view what = "u64") { return load<std::uint64_t>(what); }
    std::int16_t i16(std::string_view what = "i16") { return static_cast<std::int16_t>(load<std::uint16_t>(what)); }
    std::int32_t i32(std::string_view what = "i32") { return static_cast<std::int32_t>(load<std::uint32_t>(what)); }
    float f32(std::string_view what = "f32") { return std::bit_cast<float>(load<std::uint32_t>(what)); }

    // The next n bytes, as a view into the same memory.
    ByteView bytes(std::size_t n, std::string_view what = "bytes") { return take(n, what); }
    std::string_view text(std::size_t n, std::string_view what = "text") { return asText(take(n, what)); }
    void skip(std::size_t n, std::string_view what = "bytes") { take(n, what); }
    // A child cursor over the next n bytes; it cannot read past them.
    Cursor sub(std::size_t n, std::string_view what = "section") {
        std::uint64_t at = offset();
        return Cursor(take(n, what), at, source_);
    }
    // Moves to a position inside the data (the end included).
    void seek(std::size_t pos) {
        if (pos > data_.size()) {
            fail("seek past the end");
        }
        pos_ = pos;
    }

    // Throws an Error at the current offset.
    [[noreturn]] void fail(std::string_view message) const { failAt(message, offset()); }
    [[noreturn]] void failAt(std::string_view message, std::uint64_t offset, ErrorKind kind = ErrorKind::invalid) const;
    // A well-formed variant that varn does not read (ErrorKind::unsupported).
    [[noreturn]] void failUnsupported(std::string_view message, std::uint64_t offset) const;
    // Throws an Error of kind truncated at the current offset: the data ends before what it announces.
    [[noreturn]] void failTruncated(std::string_view message) const;

    // A little-endian T (an unsigned integer or float) from exactly sizeof(T) bytes; any other length fails with
    // an Error naming what was read.
    template <typename T>
    static T exact(ByteView bytes, std::string_view what) {
        if (bytes.size() != sizeof(T)) {
            failWidth(sizeof(T), bytes.size(), what);
        }
        if constexpr (std::is_same_v<T, float>) {
            return std::bit_cast<float>(decode<std::uint32_t>(bytes.data()));
        } else {
            return decode<T>(bytes.data());
        }
    }

    // Little-endian decoding of a value at p, without checks.
    template <typename T>
    static T decode(const std::byte* p) noexcept {
        T value;
        std::memcpy(&value, p, sizeof(T));
        if constexpr (std::endian::native == std::endian::big) {
            value = byteswap(value);
        }
        return value;
    }

private:
    template <typename T>
    static T byteswap(T v) noexcept {
        T out = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            out = static_cast<T>((out << 8) | ((v >> (8 * i)) & 0xFF));
        }
        return out;
    }

    ByteView take(std::size_t n, std::string_view what) {
        if (n > remaining()) {
            failShort(n, what);
        }
        ByteView out = data_.subspan(pos_, n);
        pos_ += n;
        return out;
    }

    template <typename T>
    T load(std::string_view what) {
        return decode<T>(take(sizeof(T), what).data());
    }

    [[noreturn]] void failShort(std::size_t n, std::string_view what) const;
    [[noreturn]] static void failWidth(std::size_t want, std::size_t got, std::string_view what);

    ByteView data_;
    std::size_t pos_ = 0;
    std::uint64_t base_ = 0;
    std::string_view source_;
};

}  // namespace varn
