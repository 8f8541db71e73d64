#include "varn/core/ByteStream.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/Platform.hpp"
#include "varn/core/detail/HugePages.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace varn {

std::uint64_t ByteStream::resolve(std::int64_t offset, Whence whence) const {
    std::int64_t base = 0;
    if (whence == Whence::Current) {
        base = static_cast<std::int64_t>(tell());
    } else if (whence == Whence::End) {
        base = static_cast<std::int64_t>(size());
    }
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset)) {
        throw Error(ErrorKind::invalid, "seek to an invalid position", name());
    }
    return static_cast<std::uint64_t>(base + offset);
}

Bytes ByteStream::read(std::size_t n) {
    std::uint64_t left = tell() < size() ? size() - tell() : 0;
    auto count = static_cast<std::size_t>(std::min<std::uint64_t>(n, left));
    Bytes out;
    out.reserve(count);
    // A large file fills a few huge pages rather than thousands of small ones, each a fault.
    detail::adviseHugePages(out.data(), count);
    out.resize(count);
    out.resize(read(out.data(), out.size()));
    return out;
}

Bytes ByteStream::readAll() {
    return read(std::numeric_limits<std::size_t>::max());
}

MemoryStream::MemoryStream(Bytes bytes, std::string name)
    : MemoryStream(std::make_shared<const Bytes>(std::move(bytes)), std::move(name)) {}

// view_ is built from *owner_, so the pointer must not be null and owner_ must stay declared
// before view_.
MemoryStream::MemoryStream(std::shared_ptr<const Bytes> bytes, std::string name)
    : ByteStream(std::move(name)), owner_(std::move(bytes)), view_(*owner_) {}

MemoryStream::MemoryStream(ByteView view, std::shared_ptr<const Bytes> owner, std::string name)
    : ByteStream(std::move(name)), owner_(std::move(owner)), view_(view) {}

MemoryStream MemoryStream::over(ByteView bytes, std::string name) {
    return MemoryStream(bytes, nullptr, std::move(name));
}

MemoryStream MemoryStream::shared(std::shared_ptr<const Bytes> owner, ByteView part, std::string name) {
    return MemoryStream(part, std::move(owner), std::move(name));
}

std::size_t MemoryStream::read(std::byte* dst, std::size_t n) {
    if (pos_ >= view_.size()) {
        return 0;
    }
    std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(n, view_.size() - pos_));
    // An empty view may have a null data pointer, which memcpy does not accept even for zero
    // bytes.
    if (count != 0) {
        std::memcpy(dst, view_.data() + pos_, count);
    }
    pos_ += count;
    return count;
}

void MemoryStream::seek(std::int64_t offset, Whence whence) {
    pos_ = resolve(offset, whence);
}

FileStream::FileStream(const std::filesystem::path& path) : ByteStream(platform::utf8(path)) {
    // A folder fails the open with EISDIR.
    file_ = platform::openRegularFile(path);
    if (file_ == nullptr) {
        if (errno == EINVAL) {
            throw Error(ErrorKind::io, "cannot open: not a regular file", platform::shownPath(path));
        }
        throw Error::system(errno, "cannot open", platform::shownPath(path));
    }
    // The size from the open file: seeking to its end would read its last block for nothing.
    std::int64_t end = platform::fileSize(file_);
    if (end < 0) {
        int err = errno;
        std::fclose(file_);
        throw Error::system(err, "cannot open", platform::shownPath(path));
    }
    size_ = static_cast<std::uint64_t>(end);
}

FileStream::~FileStream() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

std::size_t FileStream::read(std::byte* dst, std::size_t n) {
    if (pos_ >= size_ || n == 0) {
        return 0;
    }
    std::size_t got = std::fread(dst, 1, n, file_);
    if (got < n && std::ferror(file_)) {
        // pos_ has not moved yet, so the error gives the offset where this read began.
        throw Error::system(errno, "read failed", name(), pos_);
    }
    pos_ += got;
    return got;
}

void FileStream::seek(std::int64_t offset, Whence whence) {
    std::uint64_t target = resolve(offset, whence);
    if (!platform::seek(file_, target)) {
        throw Error(ErrorKind::io, "seek failed", name(), target);
    }
    pos_ = target;
}

}  // namespace varn
