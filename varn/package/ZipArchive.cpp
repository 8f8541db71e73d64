#include "varn/package/ZipArchive.hpp"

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
    Cursor fields(extra);
    while (fields.remaining() >= 4) {
        std::uint16_t id = fields.u16();
        std::uint16_t length = fields.u16();
        if (length > fields.remaining()) {
            break;
        }
        Cursor field = fields.sub(length);
        if (id != unicodePathField || length < 5 || field.u8() != 1) {
            continue;
        }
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
        throw Error("not a zip archive (too short)", name, 0);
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
            throw Error("split zip archives are not supported", name, tailBase + at);
        }
        if (dir.count == 0xFFFF || dir.size == 0xFFFFFFFF || dir.offset == 0xFFFFFFFF) {
            if (at < locator64Size ||
                Cursor::decode<std::uint32_t>(tail.data() + at - locator64Size) != locator64Signature) {
                throw Error("zip64 end locator missing", name, tailBase + at);
            }
            Cursor locator(ByteView(tail).subspan(at - locator64Size + 8, 8), tailBase + at - locator64Size + 8, name);
            std::uint64_t end64 = locator.u64("zip64 end offset");
            if (end64 > fileSize - end64Size) {
                throw Error("zip64 end record outside the archive", name, locator.offset() - 8);
            }
            file.seek(static_cast<std::int64_t>(end64));
            Bytes record = file.read(end64Size);
            Cursor zip64(record, end64, name);
            if (zip64.u32("zip64 end signature") != end64Signature) {
                throw Error("bad zip64 end record signature", name, end64);
            }
            zip64.skip(20);
            zip64.skip(8);
            dir.count = zip64.u64();
            dir.size = zip64.u64();
            dir.offset = zip64.u64();
            if (end64 < dir.offset || end64 - dir.offset < dir.size) {
                throw Error("central directory outside the archive", name, end64);
            }
        } else if (tailBase + at < dir.offset || tailBase + at - dir.offset < dir.size) {
            throw Error("central directory outside the archive", name, tailBase + at);
        }
        if (dir.count > dir.size / entrySize) {
            throw Error("central directory too small for its " + std::to_string(dir.count) + " entries", name,
                        dir.offset);
        }
        return dir;
    }
    throw Error("not a zip archive (no end of central directory record)", name, fileSize);
}

}  // namespace

ZipArchive::ZipArchive(std::string path) : path_(std::move(path)) {
    FileStream stream(path_);
    ByteStream& file = stream;
    Directory dir = findDirectory(file);
    file.seek(static_cast<std::int64_t>(dir.offset));
    Bytes bytes = file.read(static_cast<std::size_t>(dir.size));
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw Error("central directory too large", path_, dir.offset);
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
            throw Error("bad central directory entry signature", path_, at);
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
            throw Error("central directory too large", path_, at);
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

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

namespace {

constexpr std::uint32_t localSignature = 0x04034b50;
constexpr std::size_t localSize = 30;
// Deflate cannot expand a byte into more than 1032 (a run of 258 from a 2-bit code); a larger claim is false.
constexpr std::uint64_t deflateMaxRatio = 1032;

struct Stored {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t localOffset = 0;
};

// Replaces the 32-bit fields that read all ones with the values of the zip64 extra field, in its order.
void applyZip64(Stored& entry, ByteView extra, std::uint32_t sizeField, std::uint32_t compressedField,
                std::uint32_t offsetField, const std::string& path, std::uint64_t at) {
    Cursor fields(extra, at, path);
    while (fields.remaining() >= 4) {
        std::uint16_t id = fields.u16();
        std::uint16_t length = fields.u16();
        Cursor field = fields.sub(std::min<std::size_t>(length, fields.remaining()), "zip64 extra field");
        if (id != 0x0001) {
            continue;
        }
        if (sizeField == 0xFFFFFFFF) {
            entry.size = field.u64("zip64 size");
        }
        if (compressedField == 0xFFFFFFFF) {
            entry.compressedSize = field.u64("zip64 compressed size");
        }
        if (offsetField == 0xFFFFFFFF) {
            entry.localOffset = field.u64("zip64 local header offset");
        }
        return;
    }
}

Bytes inflateRaw(ByteView compressed, std::uint64_t size, const std::string& path, std::uint64_t at) {
    if (size > compressed.size() * deflateMaxRatio + 64) {
        throw Error("entry claims " + std::to_string(size) + " bytes from " + std::to_string(compressed.size()) +
                        " compressed bytes",
                    path, at);
    }
    Bytes out(static_cast<std::size_t>(size));
    std::byte spare{};
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        throw Error("cannot start inflating an entry", path, at);
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.empty() ? &spare : out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int status = inflate(&stream, Z_FINISH);
    std::uint64_t produced = stream.total_out;
    inflateEnd(&stream);
    if (status != Z_STREAM_END || produced != size) {
        throw Error("corrupt compressed data", path, at);
    }
    return out;
}

}  // namespace

Bytes ZipArchive::read(std::size_t i) const {
    // Stored and deflated entries are read here from the entry's own bytes: opening the archive with libzip
    // would convert the date of every entry in it again. Other methods and encryption go through libzip.
    Cursor record(directory_, directoryOffset_, path_);
    record.seek(records_.at(i));
    std::uint64_t at = record.offset();
    record.skip(8);
    Stored entry;
    entry.flags = record.u16();
    entry.method = record.u16();
    record.skip(4);
    entry.crc = record.u32();
    std::uint32_t compressedField = record.u32();
    std::uint32_t sizeField = record.u32();
    std::uint16_t nameLength = record.u16();
    std::uint16_t extraLength = record.u16();
    record.skip(10);
    std::uint32_t offsetField = record.u32();
    record.skip(nameLength);
    entry.compressedSize = compressedField;
    entry.size = sizeField;
    entry.localOffset = offsetField;
    applyZip64(entry, record.bytes(extraLength), sizeField, compressedField, offsetField, path_, record.offset());
    bool huge = entry.size > std::numeric_limits<std::uint32_t>::max() ||
                entry.compressedSize > std::numeric_limits<std::uint32_t>::max();
    if ((entry.flags & 1) != 0 || (entry.method != 0 && entry.method != 8) || huge) {
        return readWithLibzip(i);
    }

    FileStream stream(path_);
    ByteStream& file = stream;
    if (entry.localOffset > file.size() || file.size() - entry.localOffset < localSize) {
        throw Error("local header outside the archive", path_, at);
    }
    file.seek(static_cast<std::int64_t>(entry.localOffset));
    Bytes header = file.read(localSize);
    Cursor local(header, entry.localOffset, path_);
    if (local.u32("local header signature") != localSignature) {
        throw Error("bad local header signature", path_, entry.localOffset);
    }
    local.skip(22);
    std::uint64_t start = entry.localOffset + localSize + local.u16() + local.u16();
    if (start > file.size() || file.size() - start < entry.compressedSize) {
        throw Error("entry data runs past the end of the archive", path_, entry.localOffset);
    }
    file.seek(static_cast<std::int64_t>(start));
    Bytes data = file.read(static_cast<std::size_t>(entry.compressedSize));
    Bytes content;
    if (entry.method == 0) {
        if (entry.compressedSize != entry.size) {
            throw Error("stored entry with differing sizes", path_, at);
        }
        content = std::move(data);
    } else {
        content = inflateRaw(data, entry.size, path_, start);
    }
    uLong crc = crc32(0, nullptr, 0);
    for (std::size_t done = 0; done < content.size();) {
        auto chunk = static_cast<uInt>(std::min<std::size_t>(content.size() - done, 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(content.data() + done), chunk);
        done += chunk;
    }
    if (crc != entry.crc) {
        throw Error("CRC mismatch in entry '" + std::string(name(i)) + "'", path_, at);
    }
    return content;
}

Bytes ZipArchive::readWithLibzip(std::size_t i) const {
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(path_.c_str(), ZIP_RDONLY, &error));
    if (!archive) {
        zip_error_t detail;
        zip_error_init_with_code(&detail, error);
        std::string message = zip_error_strerror(&detail);
        zip_error_fini(&detail);
        throw Error("cannot open zip archive: " + message, path_);
    }
    // libzip reads the same central directory; an archive it lists otherwise is not one to guess about.
    const char* libzipName = zip_get_name(archive.get(), i, 0);
    if (static_cast<std::uint64_t>(zip_get_num_entries(archive.get(), 0)) != size() || libzipName == nullptr ||
        std::string_view(libzipName) != name(i)) {
        throw Error("inconsistent zip archive: entry " + std::to_string(i) + " is listed differently", path_);
    }
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive.get(), i, 0));
    if (!entry) {
        throw Error("cannot open entry '" + std::string(name(i)) + "': " + zip_strerror(archive.get()), path_);
    }
    Bytes content;
    std::size_t filled = 0;
    for (;;) {
        // Grows as the bytes arrive: the sizes the archive claims are not trusted with an allocation.
        content.resize(filled + (std::size_t{1} << 16));
        zip_int64_t n = zip_fread(entry.get(), content.data() + filled, content.size() - filled);
        if (n < 0) {
            throw Error("cannot read entry '" + std::string(name(i)) + "': " + zip_file_strerror(entry.get()), path_);
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    content.resize(filled);
    return content;
}

}  // namespace varn
