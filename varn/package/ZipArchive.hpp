// A package's entry list read straight from the zip central directory, and the content of one entry. Listing
// reads only the archive's tail and converts no entry dates (libzip converts every one on open, with a time-zone
// file check each while TZ is unset). A file that is not a sound zip archive ends in varn::Error (file, offset).
#pragma once

#include "varn/core/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

class ZipArchive {
public:
    // Reads the entry list of the archive at path.
    explicit ZipArchive(std::string path);

    const std::string& path() const { return path_; }
    std::size_t size() const { return spans_.size(); }
    // Entry i's full name as UTF-8, as libzip gives it: a matching Unicode path extra field first, else the stored
    // bytes when they are valid UTF-8, else the stored bytes decoded from code page 437.
    std::string_view name(std::size_t i) const;

    // The uncompressed content of entry i, its CRC checked; the archive is opened for this read only.
    Bytes read(std::size_t i) const;

private:
    Bytes readWithLibzip(std::size_t i) const;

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
