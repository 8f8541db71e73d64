#include "varn/core/Error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace varn {

namespace {

// Absent parts leave no trace: file "a.bin", offset 27 and "bad tag" give "a.bin: offset 0x1B: bad
// tag", and without a file the text starts at "offset".
std::string describe(const std::string& message, const std::string& file, std::optional<std::uint64_t> offset) {
    std::string out;
    if (!file.empty()) {
        out += file;
        out += ": ";
    }
    if (offset) {
        out += fmt::format("offset 0x{:X}: ", *offset);
    }
    out += message;
    return out;
}

}  // namespace

Error::Error(const std::string& message) : std::runtime_error(message), message_(message) {}

Error::Error(const std::string& message, std::string file, std::optional<std::uint64_t> offset, ErrorKind kind)
    : std::runtime_error(describe(message, file, offset)),
      message_(message),
      file_(std::move(file)),
      offset_(offset),
      kind_(kind) {}

std::string Error::whatWithoutFile() const {
    return describe(message_, {}, offset_);
}

Error Error::withFile(const std::string& file) const {
    if (!file_.empty()) {
        return *this;
    }
    // what() cannot be changed later, so a new error is built; the errno is no constructor
    // argument and is copied separately.
    Error copy(message_, file, offset_, kind_);
    copy.systemError_ = systemError_;
    return copy;
}

Error Error::system(int err, const std::string& what, std::string file, std::optional<std::uint64_t> offset) {
    Error error(what + ": " + std::strerror(err), std::move(file), offset, ErrorKind::io);
    error.systemError_ = err;
    return error;
}

const char* toString(ErrorKind kind) noexcept {
    switch (kind) {
        case ErrorKind::invalid:
            return "invalid";
        case ErrorKind::truncated:
            return "truncated";
        case ErrorKind::unsupported:
            return "unsupported";
        case ErrorKind::io:
            return "io";
        case ErrorKind::limit:
            return "limit";
        case ErrorKind::notFound:
            return "notFound";
        case ErrorKind::wrongFormat:
            return "wrongFormat";
    }
    return "invalid";
}

}  // namespace varn
