// A package's entry list read straight from the zip central directory, and the content of one entry. Listing
// reads only the archive's tail and converts no entry dates (libzip converts every one on open, with a time-zone
// file check each while TZ is unset). A file that is not a sound zip archive ends in varn::Error (file, offset).
// An entry never yields more than a maximum size, whatever its compression method: a size claimed above it is
// refused before anything is allocated, and content that grows past it while inflating ends in an Error.
#pragma once

#include "varn/core/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

// The largest entry content read unless the caller says otherwise: 1 GiB.
inline constexpr std::uint64_t defaultMaxEntrySize = std::uint64_t{1} << 30;

// One entry's uncompressed content, piece by piece. Every read of an entry opens the archive file anew, so
// several readers (on several threads) can read the same archive at once.
class ZipEntryReader {
public:
    virtual ~ZipEntryReader() = default;
    // Up to n bytes into out; 0 once the content is over, after its size and CRC were checked.
    virtual std::size_t read(std::byte* out, std::size_t n) = 0;
};

class ZipArchive {
public:
    // Reads the entry list of the archive at path.
    explicit ZipArchive(std::string path);

    const std::string& path() const { return path_; }
    std::size_t size() const { return spans_.size(); }
    // Entry i's full name as UTF-8, as libzip gives it: a matching Unicode path extra field first, else the stored
    // bytes when they are valid UTF-8, else the stored bytes decoded from code page 437.
    std::string_view name(std::size_t i) const;

    // The uncompressed size entry i claims in the central directory.
    std::uint64_t claimedSize(std::size_t i) const;

    // The uncompressed content of entry i, its CRC checked; the archive is opened for this read only.
    Bytes read(std::size_t i, std::uint64_t maxSize = defaultMaxEntrySize) const;
    // The same content as a sequence of pieces, for copying an entry without holding it.
    std::unique_ptr<ZipEntryReader> openEntry(std::size_t i, std::uint64_t maxSize = defaultMaxEntrySize) const;

private:
    struct Record;
    Record record(std::size_t i) const;

    struct Span {
        std::uint32_t offset;  // into names_
        std::uint32_t length;
    };

    std::string path_;
    std::string names_;
    std::vector<Span> spans_;
    std::vector<std::uint32_t> records_;  // each entry's place in directory_
    Bytes directory_;
    std::uint64_t directoryOffset_ = 0;
};

}  // namespace varn
