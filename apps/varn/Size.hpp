// Sizes on the command line: a count of bytes with an optional K, M or G suffix (powers of 1024), as in
// --max-entry-size 64M. Shared by the verbs that read archive entries.
#pragma once

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varn::tool {

// "4096", "512K", "64m", "1G"; absent for anything else, for 0, and for a size past 2^64 - 1.
inline std::optional<std::uint64_t> parseSize(std::string_view text) {
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end == text.data() || number == 0) {
        return std::nullopt;
    }
    std::string_view suffix(end, static_cast<std::size_t>(text.data() + text.size() - end));
    unsigned shift = 0;
    if (suffix == "K" || suffix == "k") {
        shift = 10;
    } else if (suffix == "M" || suffix == "m") {
        shift = 20;
    } else if (suffix == "G" || suffix == "g") {
        shift = 30;
    } else if (!suffix.empty()) {
        return std::nullopt;
    }
    if (number > (UINT64_MAX >> shift)) {
        return std::nullopt;
    }
    return number << shift;
}

// Adds --max-entry-size SIZE to a verb; a SIZE that does not parse is a usage error.
// Adds an option NAME SIZE to a verb; a SIZE that does not parse is a usage error.
inline CLI::Option* addSizeOption(CLI::App* verb, const std::string& name, std::uint64_t& target,
                                  const std::string& help) {
    return verb->add_option_function<std::string>(
        name,
        [&target, name](const std::string& text) {
            std::optional<std::uint64_t> size = parseSize(text);
            if (!size) {
                throw CLI::ValidationError(name, "'" + text + "' is not a size (bytes, or a number with K, M or G)");
            }
            target = *size;
        },
        help);
}

// Adds --max-entry-size SIZE to a verb.
inline CLI::Option* addMaxEntrySize(CLI::App* verb, std::uint64_t& target) {
    return addSizeOption(verb, "--max-entry-size", target,
                         "The most bytes one archive entry may hold (K, M, G suffixes; default 1G)");
}

}  // namespace varn::tool
