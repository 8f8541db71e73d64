// Little-endian byte writers for the builders: every binary format varn reads stores its numbers this way.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

namespace varn::test {

inline void putU8(std::string& out, std::uint8_t value) {
    out += static_cast<char>(value);
}

inline void putU16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

inline void putU32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

inline void putF32(std::string& out, float value) {
    putU32(out, std::bit_cast<std::uint32_t>(value));
}

// Overwrites the four bytes at `at`, which must exist.
inline void putU32At(std::string& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

inline void putF32At(std::string& out, std::size_t at, float value) {
    putU32At(out, at, std::bit_cast<std::uint32_t>(value));
}

inline std::string u32le(std::uint32_t value) {
    std::string out;
    putU32(out, value);
    return out;
}

inline std::string f32le(float value) {
    return u32le(std::bit_cast<std::uint32_t>(value));
}

}  // namespace varn::test
