#include "varn/package/ZipArchive.hpp"
#include "varn/core/Platform.hpp"

#include "varn/core/ByteStream.hpp"
#include "varn/core/Cursor.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/Utf8.hpp"

#include <zip.h>
#include <zlib.h>
#include <algorithm>
#include <limits>
#include <memory>

namespace varn {

namespace {

constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t end64Signature = 0x06064b50;
constexpr std::uint32_t locator64Signature = 0x07064b50;
constexpr std::uint32_t entrySignature = 0x02014b50;
constexpr std::size_t endSize = 22;
constexpr std::size_t locator64Size = 20;
constexpr std::size_t end64Size = 56;
constexpr std::size_t entrySize = 46;
constexpr std::uint16_t unicodePathField = 0x7075;

// Code page 437 from 0x80 up; the lower half is ASCII.
constexpr std::uint16_t cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Appends to out, so the caller clears it first. The table's values lie between 0xA0 and 0x25A0,
// so a high byte needs two or three UTF-8 bytes: 0x00FC becomes C3 BC, and 0x2591 becomes E2 96
// 91.
void appendCp437(std::string& out, std::string_view raw) {
    for (char c : raw) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
            continue;
        }
        std::uint16_t cp = cp437High[byte - 0x80];
        if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The UTF-8 name of an Info-ZIP Unicode path field in `extra` that belongs to `raw` (its CRC matches), or empty.
std::string_view unicodePath(ByteView extra, std::string_view raw) {
    // The extra field is a chain of blocks, each a 2-byte id, a 2-byte length and that many bytes.
    // A block that claims more than is left ends the search without an error, since the stored
    // name can still be used.
    Cursor fields(extra);
    while (fields.remaining() >= 4) {
        std::uint16_t id = fields.u16();
        std::uint16_t length = fields.u16();
        if (length > fields.remaining()) {
            break;
        }
        Cursor field = fields.sub(length);
        // Five bytes stand before the name, one for the version and four for the CRC. The length
        // is tested before the version byte is read, so a shorter block is passed over.
        if (id != unicodePathField || length < 5 || field.u8() != 1) {
            continue;
        }
        // The CRC covers the name in the entry's header. If a tool renamed the entry but left this
        // block alone, the CRC no longer matches and the outdated name is ignored.
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size()));
        if (field.u32() == crc) {
            std::string_view name = field.text(field.remaining());
            if (isValidUtf8(name)) {
                return name;
            }
        }
    }
    return {};
}

struct Directory {
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

// Finds the end record in the archive's tail (searching back over a possible comment) and, for a zip64 archive,
// follows its locator to the zip64 end record.
Directory findDirectory(ByteStream& file) {
    const std::string& name = file.name();
    std::uint64_t fileSize = file.size();
    std::uint64_t tailSize = std::min<std::uint64_t>(fileSize, endSize + 0xFFFF + locator64Size);
    file.seek(static_cast<std::int64_t>(fileSize - tailSize));
    Bytes tail = file.read(static_cast<std::size_t>(tailSize));
    if (tail.size() != tailSize || tail.size() < endSize) {
        throw Error(ErrorKind::wrongFormat, "not a zip archive (too short)", name, 0);
    }
    std::uint64_t tailBase = fileSize - tailSize;
    for (std::size_t at = tail.size() - endSize + 1; at-- > 0;) {
        if (Cursor::decode<std::uint32_t>(tail.data() + at) != endSignature) {
            continue;
        }
        Cursor end(ByteView(tail).subspan(at), tailBase + at, name);
        end.skip(4);
        std::uint16_t disk = end.u16();
        std::uint16_t directoryDisk = end.u16();
        end.skip(2);
        Directory dir;
        dir.count = end.u16();
        dir.size = end.u32();
        dir.offset = end.u32();
        std::uint16_t commentLength = end.u16();
        if (commentLength > end.remaining()) {
            continue;  // a signature inside a comment or inside data: keep looking further back
        }
        if (disk != 0 || directoryDisk != 0) {
            throw Error(ErrorKind::unsupported, "split zip archives are not supported", name, tailBase + at);
        }
        if (dir.count == 0xFFFF || dir.size == 0xFFFFFFFF || dir.offset == 0xFFFFFFFF) {
            if (at < locator64Size ||
                Cursor::decode<std::uint32_t>(tail.data() + at - locator64Size) != locator64Signature) {
                throw Error(ErrorKind::invalid, "zip64 end locator missing", name, tailBase + at);
            }
            Cursor locator(ByteView(tail).subspan(at - locator64Size + 8, 8), tailBase + at - locator64Size + 8, name);
            std::uint64_t end64 = locator.u64("zip64 end offset");
            if (end64 > fileSize - end64Size) {
                throw Error(ErrorKind::truncated, "zip64 end record outside the archive", name, locator.offset() - 8);
            }
            file.seek(static_cast<std::int64_t>(end64));
            Bytes record = file.read(end64Size);
            Cursor zip64(record, end64, name);
            if (zip64.u32("zip64 end signature") != end64Signature) {
                throw Error(ErrorKind::invalid, "bad zip64 end record signature", name, end64);
            }
            zip64.skip(20);
            zip64.skip(8);
            dir.count = zip64.u64();
            dir.size = zip64.u64();
            dir.offset = zip64.u64();
            if (end64 < dir.offset || end64 - dir.offset < dir.size) {
                throw Error(ErrorKind::truncated, "central directory outside the archive", name, end64);
            }
        } else if (tailBase + at < dir.offset || tailBase + at - dir.offset < dir.size) {
            throw Error(ErrorKind::truncated, "central directory outside the archive", name, tailBase + at);
        }
        if (dir.count > dir.size / entrySize) {
            throw Error(ErrorKind::invalid,
                        "central directory too small for its " + std::to_string(dir.count) + " entries", name,
                        dir.offset);
        }
        return dir;
    }
    throw Error(ErrorKind::wrongFormat, "not a zip archive (no end of central directory record)", name, fileSize);
}

}  // namespace

ZipArchive::ZipArchive(std::string path) : path_(std::move(path)) {
    FileStream stream(platform::pathFromUtf8(path_));
    ByteStream& file = stream;
    Directory dir = findDirectory(file);
    file.seek(static_cast<std::int64_t>(dir.offset));
    Bytes bytes = file.read(static_cast<std::size_t>(dir.size));
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw Error(ErrorKind::limit, "central directory too large", path_, dir.offset);
    }
    Cursor cursor(bytes, dir.offset, path_);
    records_.reserve(static_cast<std::size_t>(dir.count));
    spans_.reserve(static_cast<std::size_t>(dir.count));
    names_.reserve(bytes.size() - static_cast<std::size_t>(dir.count) * entrySize);
    std::string decoded;
    for (std::uint64_t i = 0; i < dir.count; ++i) {
        std::uint64_t at = cursor.offset();
        records_.push_back(static_cast<std::uint32_t>(cursor.pos()));
        if (cursor.u32("entry signature") != entrySignature) {
            throw Error(ErrorKind::invalid, "bad central directory entry signature", path_, at);
        }
        cursor.skip(24);
        std::uint16_t nameLength = cursor.u16();
        std::uint16_t extraLength = cursor.u16();
        std::uint16_t commentLength = cursor.u16();
        cursor.skip(12);
        std::string_view raw = cursor.text(nameLength, "entry name");
        ByteView extra = cursor.bytes(extraLength, "entry extra field");
        cursor.skip(commentLength, "entry comment");

        std::string_view name = unicodePath(extra, raw);
        if (name.empty()) {
            bool plain = std::all_of(raw.begin(), raw.end(), [](char c) { return (c & 0x80) == 0; });
            name = raw;
            if (!plain && !isValidUtf8(raw)) {
                decoded.clear();
                appendCp437(decoded, raw);
                name = decoded;
            }
        }
        if (names_.size() + name.size() > std::numeric_limits<std::uint32_t>::max()) {
            throw Error(ErrorKind::limit, "central directory too large", path_, at);
        }
        spans_.push_back({static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(name.size())});
        names_ += name;
    }
    directory_ = std::move(bytes);
    directoryOffset_ = dir.offset;
}

std::string_view ZipArchive::name(std::size_t i) const {
    const Span& span = spans_.at(i);
    return std::string_view(names_).substr(span.offset, span.length);
}

namespace {

constexpr std::uint32_t localSignature = 0x04034b50;
constexpr std::size_t localSize = 30;
// Deflate cannot expand a byte into more than 1032 (a run of 258 from a 2-bit code); a larger claim is false.
constexpr std::uint64_t deflateMaxRatio = 1032;
constexpr std::size_t pieceSize = std::size_t{1} << 16;

// Replaces the 32-bit fields that read all ones with the values of the zip64 extra field, in its order.
void applyZip64(std::uint64_t& size, std::uint64_t& compressedSize, std::uint64_t& localOffset, ByteView extra,
                std::uint32_t sizeField, std::uint32_t compressedField, std::uint32_t offsetField,
                const std::string& path, std::uint64_t at) {
    Cursor fields(extra, at, path);
    while (fields.remaining() >= 4) {
        std::uint16_t id = fields.u16();
        std::uint16_t length = fields.u16();
        Cursor field = fields.sub(std::min<std::size_t>(length, fields.remaining()), "zip64 extra field");
        if (id != 0x0001) {
            continue;
        }
        // The block holds just the values whose 32-bit field is all ones, packed one after
        // another, so each is read under its own test. With a size field of 0xFFFFFFFF and a
        // compressed field of 500, the first eight bytes are the size and compressedSize stays
        // 500.
        if (sizeField == 0xFFFFFFFF) {
            size = field.u64("zip64 size");
        }
        if (compressedField == 0xFFFFFFFF) {
            compressedSize = field.u64("zip64 compressed size");
        }
        if (offsetField == 0xFFFFFFFF) {
            localOffset = field.u64("zip64 local header offset");
        }
        return;
    }
}

std::string tooLarge(std::string_view name, std::uint64_t maxSize) {
    return "entry '" + std::string(name) + "' is larger than the maximum entry size of " + std::to_string(maxSize) +
           " bytes";
}

// Stored and deflated entries, read from the entry's own bytes: opening the archive with libzip would convert
// the date of every entry in it again.
class RawEntryReader final : public ZipEntryReader {
public:
    // file: the archive, open already (its local header was read through it).
    RawEntryReader(std::unique_ptr<FileStream> file, const std::string& path, std::string name, std::uint64_t start,
                   std::uint64_t compressedSize, std::uint64_t size, std::uint16_t method, std::uint32_t crc,
                   std::uint64_t at)
        : file_(std::move(file)),
          path_(path),
          name_(std::move(name)),
          compressedLeft_(compressedSize),
          size_(size),
          crc_(crc),
          at_(at),
          deflated_(method == 8) {
        file_->seek(static_cast<std::int64_t>(start));
        if (deflated_) {
            if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) {
                throw Error(ErrorKind::invalid, "cannot start inflating an entry", path_, at_);
            }
            started_ = true;
            input_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(compressedSize, pieceSize)));
        }
    }
    ~RawEntryReader() override {
        if (started_) {
            inflateEnd(&stream_);
        }
    }

    std::size_t read(std::byte* out, std::size_t n) override {
        if (done_ || n == 0) {
            return 0;
        }
        std::size_t got = deflated_ ? inflatePiece(out, n) : copyPiece(out, n);
        if (got == 0) {
            finish();
            return 0;
        }
        produced_ += got;
        // The claimed size is within the limit; content beyond the claim is corrupt, so the limit holds.
        if (produced_ > size_) {
            throw Error(ErrorKind::invalid,
                        "entry '" + name_ + "' holds more than the " + std::to_string(size_) + " bytes it claims",
                        path_, at_);
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(got));
        return got;
    }

private:
    std::size_t copyPiece(std::byte* out, std::size_t n) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>({compressedLeft_, n, pieceSize}));
        if (want == 0) {
            return 0;
        }
        std::size_t got = file_->read(out, want);
        if (got != want) {
            throw Error(ErrorKind::truncated, "entry data runs past the end of the archive", path_, at_);
        }
        compressedLeft_ -= got;
        return got;
    }

    std::size_t inflatePiece(std::byte* out, std::size_t n) {
        if (ended_) {
            return 0;
        }
        stream_.next_out = reinterpret_cast<Bytef*>(out);
        stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(n, pieceSize));
        uInt room = stream_.avail_out;
        while (stream_.avail_out == room) {
            if (stream_.avail_in == 0 && compressedLeft_ > 0) {
                auto want = static_cast<std::size_t>(std::min<std::uint64_t>(compressedLeft_, input_.size()));
                if (file_->read(input_.data(), want) != want) {
                    throw Error(ErrorKind::truncated, "entry data runs past the end of the archive", path_, at_);
                }
                compressedLeft_ -= want;
                stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
                stream_.avail_in = static_cast<uInt>(want);
            }
            int status = inflate(&stream_, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            if (status != Z_OK && !(status == Z_BUF_ERROR && stream_.avail_in == 0 && compressedLeft_ > 0)) {
                throw Error(ErrorKind::invalid, "corrupt compressed data", path_, at_);
            }
        }
        return room - stream_.avail_out;
    }

    void finish() {
        done_ = true;
        if (produced_ != size_ || (!deflated_ && compressedLeft_ != 0)) {
            throw Error(ErrorKind::invalid, "corrupt compressed data", path_, at_);
        }
        if (crc != crc_) {
            throw Error(ErrorKind::invalid, "CRC mismatch in entry '" + name_ + "'", path_, at_);
        }
    }

    std::unique_ptr<FileStream> file_;
    std::string path_;
    std::string name_;
    std::uint64_t compressedLeft_;
    std::uint64_t size_;
    std::uint32_t crc_;
    std::uint64_t at_;
    bool deflated_;
    bool started_ = false;
    bool ended_ = false;
    bool done_ = false;
    std::uint64_t produced_ = 0;
    uLong crc = crc32(0, nullptr, 0);
    // Zeroed because inflateInit2 reads the allocator pointers, where null selects zlib's own.
    // zlib also keeps a pointer back to this struct, so the reader must stay at one address while
    // it inflates.
    z_stream stream_{};
    Bytes input_;
};

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Other methods and encryption, through libzip. The claimed size is not trusted: the bytes are counted as they
// come (a small bzip2 stream can unfold into gigabytes) and held to the claim, as deflated entries are.
class LibzipEntryReader final : public ZipEntryReader {
public:
    LibzipEntryReader(const std::string& path, std::size_t i, std::string_view name, std::size_t count,
                      std::uint64_t maxSize, std::uint64_t claimed)
        : name_(name), path_(path), maxSize_(maxSize), claimed_(claimed) {
        int error = 0;
        archive_.reset(zip_open(path.c_str(), ZIP_RDONLY, &error));
        if (!archive_) {
            zip_error_t detail;
            zip_error_init_with_code(&detail, error);
            std::string message = zip_error_strerror(&detail);
            zip_error_fini(&detail);
            throw Error(ErrorKind::io, "cannot open zip archive: " + message, path);
        }
        // libzip reads the same central directory; an archive it lists otherwise is not one to guess about.
        const char* libzipName = zip_get_name(archive_.get(), i, 0);
        if (static_cast<std::uint64_t>(zip_get_num_entries(archive_.get(), 0)) != count || libzipName == nullptr ||
            std::string_view(libzipName) != name) {
            throw Error(ErrorKind::invalid,
                        "inconsistent zip archive: entry " + std::to_string(i) + " is listed differently", path);
        }
        entry_.reset(zip_fopen_index(archive_.get(), i, 0));
        if (!entry_) {
            throw Error(ErrorKind::io, "cannot open entry '" + name_ + "': " + zip_strerror(archive_.get()), path);
        }
    }

    std::size_t read(std::byte* out, std::size_t n) override {
        if (!entry_ || n == 0) {
            return 0;
        }
        // One byte past the limit is enough to know it is passed.
        std::uint64_t allowed = std::min(maxSize_, claimed_) - produced_ + 1;
        auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>({n, pieceSize, allowed}));
        zip_int64_t got = zip_fread(entry_.get(), out, want);
        if (got < 0) {
            throw Error(ErrorKind::io, "cannot read entry '" + name_ + "': " + zip_file_strerror(entry_.get()), path_);
        }
        produced_ += static_cast<std::uint64_t>(got);
        if (produced_ > maxSize_) {
            throw Error(ErrorKind::limit, tooLarge(name_, maxSize_), path_);
        }
        if (produced_ > claimed_) {
            throw Error(ErrorKind::invalid,
                        "entry '" + name_ + "' holds more than the " + std::to_string(claimed_) + " bytes it claims",
                        path_);
        }
        if (got == 0) {
            entry_.reset();
        }
        return static_cast<std::size_t>(got);
    }

private:
    std::string name_;
    std::string path_;
    std::uint64_t maxSize_;
    std::uint64_t claimed_;
    std::uint64_t produced_ = 0;
    // Declared before entry_ so that it is destroyed after it: the open entry has to be closed
    // before its archive is discarded.
    std::unique_ptr<zip_t, ZipCloser> archive_;
    std::unique_ptr<zip_file_t, ZipFileCloser> entry_;
};

}  // namespace

struct ZipArchive::Record {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t localOffset = 0;
    std::uint64_t at = 0;  // the record's offset in the archive
};

ZipArchive::Record ZipArchive::record(std::size_t i) const {
    Cursor cursor(directory_, directoryOffset_, path_);
    // The constructor has already walked this record in full, so the reads below stay inside the
    // directory. at() throws std::out_of_range for an index past the end.
    cursor.seek(records_.at(i));
    Record entry;
    entry.at = cursor.offset();
    // Passes the signature and two versions to reach the flags at offset 8. The later skips pass
    // the time and date (4), then the comment length, disk number and attributes (2 + 2 + 2 + 4).
    cursor.skip(8);
    entry.flags = cursor.u16();
    entry.method = cursor.u16();
    cursor.skip(4);
    entry.crc = cursor.u32();
    std::uint32_t compressedField = cursor.u32();
    std::uint32_t sizeField = cursor.u32();
    std::uint16_t nameLength = cursor.u16();
    std::uint16_t extraLength = cursor.u16();
    cursor.skip(10);
    std::uint32_t offsetField = cursor.u32();
    cursor.skip(nameLength);
    entry.compressedSize = compressedField;
    entry.size = sizeField;
    entry.localOffset = offsetField;
    applyZip64(entry.size, entry.compressedSize, entry.localOffset, cursor.bytes(extraLength), sizeField,
               compressedField, offsetField, path_, cursor.offset());
    return entry;
}

std::uint64_t ZipArchive::claimedSize(std::size_t i) const {
    return record(i).size;
}

std::unique_ptr<ZipEntryReader> ZipArchive::openEntry(std::size_t i, std::uint64_t maxSize) const {
    Record entry = record(i);
    if (entry.size > maxSize) {
        throw Error(ErrorKind::limit, tooLarge(name(i), maxSize) + " (it claims " + std::to_string(entry.size) + ")",
                    path_, entry.at);
    }
    if ((entry.flags & 1) != 0 || (entry.method != 0 && entry.method != 8)) {
        return std::make_unique<LibzipEntryReader>(path_, i, name(i), size(), maxSize, entry.size);
    }
    auto stream = std::make_unique<FileStream>(platform::pathFromUtf8(path_));
    ByteStream& file = *stream;
    if (entry.localOffset > file.size() || file.size() - entry.localOffset < localSize) {
        throw Error(ErrorKind::truncated, "local header outside the archive", path_, entry.at);
    }
    file.seek(static_cast<std::int64_t>(entry.localOffset));
    Bytes header = file.read(localSize);
    Cursor local(header, entry.localOffset, path_);
    if (local.u32("local header signature") != localSignature) {
        throw Error(ErrorKind::invalid, "bad local header signature", path_, entry.localOffset);
    }
    local.skip(22);
    std::uint64_t start = entry.localOffset + localSize + local.u16() + local.u16();
    if (start > file.size() || file.size() - start < entry.compressedSize) {
        throw Error(ErrorKind::truncated, "entry data runs past the end of the archive", path_, entry.localOffset);
    }
    if (entry.method == 0 && entry.compressedSize != entry.size) {
        throw Error(ErrorKind::invalid, "stored entry with differing sizes", path_, entry.at);
    }
    if (entry.method == 8 && entry.size > entry.compressedSize * deflateMaxRatio + 64) {
        throw Error(ErrorKind::invalid,
                    "entry claims " + std::to_string(entry.size) + " bytes from " +
                        std::to_string(entry.compressedSize) + " compressed bytes",
                    path_, start);
    }
    return std::make_unique<RawEntryReader>(std::move(stream), path_, std::string(name(i)), start, entry.compressedSize,
                                            entry.size, entry.method, entry.crc, entry.at);
}

Bytes ZipArchive::read(std::size_t i, std::uint64_t maxSize) const {
    std::unique_ptr<ZipEntryReader> entry = openEntry(i, maxSize);
    // Room for the claimed size only up to a bound the archive's own bytes back: a claim costs nothing to make.
    Bytes content;
    content.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(claimedSize(i), std::uint64_t{64} << 20)));
    std::size_t filled = 0;
    for (;;) {
        // Keeps at least 64 KiB free for the next piece. A stored entry of 100000 bytes fills
        // 65536, then 34464 more; a third read returns 0, and the final resize cuts the buffer
        // back to 100000.
        if (content.size() - filled < pieceSize) {
            content.resize(filled + pieceSize);
        }
        std::size_t got = entry->read(content.data() + filled, content.size() - filled);
        if (got == 0) {
            break;
        }
        filled += got;
    }
    content.resize(filled);
    return content;
}

}  // namespace varn
