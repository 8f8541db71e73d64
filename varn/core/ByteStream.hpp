// The byte stream every reader takes: a seekable source of bytes, either a file opened for binary reading or a
// buffer in memory. Reads return up to n bytes (fewer at the end, none after it); seeking past the end is allowed.
#pragma once

#include "varn/core/Bytes.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace varn {

enum class Whence { Start, Current, End };

class ByteStream {
public:
    virtual ~ByteStream() = default;

    // Reads up to n bytes into dst and returns how many were read.
    virtual std::size_t read(std::byte* dst, std::size_t n) = 0;
    // Moves the position; a position before the start is an Error.
    virtual void seek(std::int64_t offset, Whence whence = Whence::Start) = 0;
    virtual std::uint64_t tell() const = 0;
    virtual std::uint64_t size() const = 0;

    // Up to n bytes from the position; never allocates more than what is left.
    Bytes read(std::size_t n);
    // Everything from the position to the end.
    Bytes readAll();
    // True when the stream has no bytes left to read.
    bool atEnd() const { return tell() >= size(); }

    // A name for messages: the file path or the entry name; empty for anonymous buffers.
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

protected:
    explicit ByteStream(std::string name = {}) : name_(std::move(name)) {}
    std::uint64_t resolve(std::int64_t offset, Whence whence) const;

private:
    std::string name_;
};

// Bytes in memory. Owns them, or shares them with other streams over the same bytes.
class MemoryStream final : public ByteStream {
public:
    explicit MemoryStream(Bytes bytes, std::string name = {});
    explicit MemoryStream(std::shared_ptr<const Bytes> bytes, std::string name = {});
    // A stream over bytes the caller keeps alive for the stream's lifetime.
    static MemoryStream over(ByteView bytes, std::string name = {});
    // A stream over part of shared bytes; the stream keeps them alive.
    static MemoryStream shared(std::shared_ptr<const Bytes> owner, ByteView part, std::string name = {});

    std::size_t read(std::byte* dst, std::size_t n) override;
    void seek(std::int64_t offset, Whence whence = Whence::Start) override;
    std::uint64_t tell() const override { return pos_; }
    std::uint64_t size() const override { return view_.size(); }

    // All bytes of the stream, whatever the position.
    ByteView view() const { return view_; }

private:
    MemoryStream(ByteView view, std::shared_ptr<const Bytes> owner, std::string name);

    std::shared_ptr<const Bytes> owner_;
    ByteView view_;
    std::uint64_t pos_ = 0;
};

// A file opened for binary reading; closed when the stream goes.
class FileStream final : public ByteStream {
public:
    // Fails with an Error carrying the platform's message when the file cannot be opened.
    explicit FileStream(const std::filesystem::path& path);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    std::size_t read(std::byte* dst, std::size_t n) override;
    void seek(std::int64_t offset, Whence whence = Whence::Start) override;
    std::uint64_t tell() const override { return pos_; }
    std::uint64_t size() const override { return size_; }

private:
    std::FILE* file_ = nullptr;
    std::uint64_t pos_ = 0;
    std::uint64_t size_ = 0;
};

}  // namespace varn
