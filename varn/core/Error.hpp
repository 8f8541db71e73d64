// varn's one exception type. A message of the system's own stays word for word in message(); what() puts the
// file and offset around it ("file: offset 0x1B: message") so users can paste it into bug reports.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace varn {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message);
    Error(const std::string& message, std::string file, std::optional<std::uint64_t> offset = std::nullopt);

    // The bare message, without file or offset.
    const std::string& message() const noexcept { return message_; }
    const std::string& file() const noexcept { return file_; }
    std::optional<std::uint64_t> offset() const noexcept { return offset_; }

    // The same error with a file name put around it, when it has none yet.
    Error withFile(const std::string& file) const;

private:
    std::string message_;
    std::string file_;
    std::optional<std::uint64_t> offset_;
};

}  // namespace varn
