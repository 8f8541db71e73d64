// varn's one exception type. A message of the system's own stays word for word in message(); what() puts the
// file and offset around it ("file: offset 0x1B: message") so users can paste it into bug reports.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace varn {

// What went wrong, for callers that branch on it.
enum class ErrorKind {
    invalid,      // the bytes break a rule of their format
    truncated,    // the data ends before what it announces
    unsupported,  // a well-formed variant that varn does not read (an unknown vertex format, a compression method)
    io,           // the file system refused: a missing file, a failed write
    limit,        // a size or budget the caller set (or its default) would be passed
    notFound,     // an installation (or the viewer's files) holds no file or folder at the path asked for
    wrongFormat,  // the bytes are no file of the format asked for at all: its header or magic is not there
};

// "invalid", "truncated", ..., "notFound", "wrongFormat"
const char* toString(ErrorKind kind) noexcept;

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message);
    Error(const std::string& message, std::string file, std::optional<std::uint64_t> offset = std::nullopt,
          ErrorKind kind = ErrorKind::invalid);
    Error(ErrorKind kind, const std::string& message, std::string file = {},
          std::optional<std::uint64_t> offset = std::nullopt)
        : Error(message, std::move(file), offset, kind) {}

    // The bare message, without file or offset.
    const std::string& message() const noexcept { return message_; }
    const std::string& file() const noexcept { return file_; }
    std::optional<std::uint64_t> offset() const noexcept { return offset_; }
    ErrorKind kind() const noexcept { return kind_; }

    // what() without the file in front, for a caller that names the file already: "offset 0x1B: message".
    std::string whatWithoutFile() const;

    // The same error with a file name put around it, when it has none yet.
    Error withFile(const std::string& file) const;

    // An io error for a failed system call: "what: <the platform's text for err>", with err kept for callers that
    // map it (Python raises FileNotFoundError for ENOENT).
    static Error system(int err, const std::string& what, std::string file,
                        std::optional<std::uint64_t> offset = std::nullopt);
    // The errno behind an io error, 0 when the error did not come from a system call.
    int systemError() const noexcept { return systemError_; }

private:
    std::string message_;
    std::string file_;
    std::optional<std::uint64_t> offset_;
    ErrorKind kind_ = ErrorKind::invalid;
    int systemError_ = 0;
};

}  // namespace varn
