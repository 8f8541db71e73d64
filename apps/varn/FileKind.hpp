// What a file that a verb cannot read is instead, from its first bytes, so `varn tree space.bin` says it was given
// a space rather than what the tree reader tripped over. Header-only, shared by the verbs that read one kind of file.
#pragma once

#include "varn/core/Bytes.hpp"
#include "varn/core/Error.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace varn::tool {

// "a space file", "a DDS texture", ... for the formats known by their first bytes; empty for the others.
inline std::string_view kindOf(ByteView bytes) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kinds{{
        {"BWTB", "a space file"},
        {"DDS ", "a DDS texture"},
        {"\x89PNG", "a PNG image"},
        {"PK\x03\x04", "a zip archive (a package)"},
        {"PK\x05\x06", "a zip archive (a package)"},
        {"\x45\x4E\xA1\x62", "packed XML"},
    }};
    std::string_view text = asText(bytes);
    for (const auto& [magic, kind] : kinds) {
        if (text.starts_with(magic)) {
            return kind;
        }
    }
    return {};
}

// The error of a reader that wanted another kind of file: "not WANTED: it is KIND" when bytes are of a kind known,
// else the error as it was.
inline Error notA(const Error& e, std::string_view wanted, ByteView bytes) {
    std::string_view kind = kindOf(bytes);
    if (kind.empty()) {
        return e;
    }
    return Error(e.kind(), "not " + std::string(wanted) + ": it is " + std::string(kind), e.file(), std::nullopt);
}

// A space reader's error for a file that does not start as a space: the system's message, with what it means.
inline Error notASpace(const Error& e) {
    if (e.kind() != ErrorKind::wrongFormat) {
        return e;
    }
    return Error(e.kind(), "not a space file (Uknown first chunk)", e.file(), e.offset());
}

}  // namespace varn::tool
