#include "varn/core/File.hpp"

#include "varn/core/ByteStream.hpp"
#include "varn/core/Error.hpp"

#include "varn/core/Platform.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace varn {

bool modifiedAfter(const std::filesystem::path& path, std::int64_t time) {
    platform::Status status = platform::status(path);
    return status.kind != platform::Kind::missing && status.mtime > time;
}

Bytes readFile(const std::filesystem::path& path) {
    FileStream stream(path);
    return stream.readAll();
}

std::filesystem::path outputArgument(const std::string& argument) {
    return argument == "-" ? standardOutput : platform::pathFromUtf8(argument);
}

namespace {

// A path for messages: a NUL byte would cut the message short where C strings meet it.
std::string shown(const std::filesystem::path& path) {
    std::string text = platform::shownPath(path);
    for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) {
        text.replace(at, 1, "\\0");
    }
    return text;
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int err) {
    throw Error::system(err, what, shown(path));
}

constexpr const char* standardOutputName = "standard output";

[[noreturn]] void failStandardOutput(int err) {
    throw Error(std::strerror(err), standardOutputName, std::nullopt, ErrorKind::io);
}

std::string randomSuffix() {
    unsigned char bytes[8];
    if (!platform::randomBytes(bytes, sizeof bytes)) {
        throw Error(ErrorKind::io, std::string("no random bytes for a temporary name: ") + std::strerror(errno));
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
    return out;
}

}  // namespace

AtomicFile::AtomicFile(const std::filesystem::path& path, bool own) : path_(path) {
    const std::filesystem::path::string_type& target = path.native();
    if (target.find(std::filesystem::path::value_type{0}) != std::filesystem::path::string_type::npos) {
        throw Error(ErrorKind::invalid, "a file name cannot hold a NUL byte", shown(path));
    }
    std::string name = platform::utf8(path.filename());
    if (name.empty() || name == "." || name == "..") {
        throw Error(ErrorKind::invalid, "not a file name", shown(path));
    }
    if (path == standardOutput && !own) {
        // What stdio holds goes first, so the output keeps its order.
        if (std::fflush(stdout) != 0) {
            failStandardOutput(errno);
        }
        file_ = platform::duplicateStandardOutput();
        if (!file_) {
            failStandardOutput(errno);
        }
        stream_ = true;
        return;
    }
    // A device, FIFO or socket (or a link to one) is written in place: replacing it would break what it stands for.
    platform::Status followed = own ? platform::Status{} : platform::status(path);
    if (followed.kind == platform::Kind::folder) {
        fail("cannot replace", path, EISDIR);  // a folder, or a link to one
    }
    if (followed.kind == platform::Kind::block) {
        fail("will not write to the block device", path, EPERM);
    }
    if (followed.kind == platform::Kind::stream) {
        file_ = platform::openStream(path, followed);
        if (!file_) {
            fail("cannot open", path, errno);
        }
        stream_ = true;
        return;
    }
    dir_ = platform::openFolder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
    if (!dir_) {
        fail("cannot create", path, errno);
    }
    std::uint32_t mode = 0666;  // the umask decides, as for any file the user creates
    bool keepMode = false;
    platform::Status existing = platform::statusAt(dir_, name);
    if (existing.kind == platform::Kind::folder) {
        dir_.reset();
        fail("cannot replace", path, EISDIR);
    }
    if (existing.kind == platform::Kind::regular) {
        mode = existing.mode;
        keepMode = true;
    }
    constexpr std::size_t suffixSize = 6 + 16;  // ".varn-" and the random digits
    std::string stem = name.substr(0, std::min<std::size_t>(name.size(), platform::maxNameLength - 1 - suffixSize));
    int err = EEXIST;
    for (int attempt = 0; attempt < 16 && !file_ && err == EEXIST; ++attempt) {
        temp_ = "." + stem + ".varn-" + randomSuffix();
        file_ = platform::createAt(dir_, temp_, keepMode ? 0600 : mode);
        err = errno;
    }
    if (!file_) {
        dir_.reset();
        fail("cannot create", path, err);
    }
    slot_ = platform::rememberTemporary(dir_, temp_);
    // The mode is set on the open file, so a read-only original still gets its bytes written.
    if (keepMode && !platform::setMode(file_, mode)) {
        int failed = errno;
        discard();
        fail("cannot set the mode of", path, failed);
    }
}

AtomicFile::~AtomicFile() {
    discard();
}

void AtomicFile::discard() noexcept {
    if (file_) {
        file_.reset();
        if (!stream_) {
            platform::removeAt(dir_, temp_);
        }
    }
    platform::forgetTemporary(slot_);
    slot_ = -1;
    dir_.reset();
}

void AtomicFile::write(std::string_view data) {
    if (!file_) {
        throw Error(ErrorKind::invalid, "write after commit", shown(path_));
    }
    if (!platform::writeAll(file_, data.data(), data.size())) {
        int err = errno;
        discard();
        if (path_ == standardOutput) {
            failStandardOutput(err);
        }
        fail("cannot write", path_, err);
    }
}

void AtomicFile::commit() {
    if (!file_) {
        throw Error(ErrorKind::invalid, "commit after commit", shown(path_));
    }
    platform::Handle file = std::move(file_);
    if (stream_) {
        // Nothing to rename: the bytes are where they go. A device may report a failed write only on close.
        if (!file.close()) {
            int err = errno;
            discard();
            if (path_ == standardOutput) {
                failStandardOutput(err);
            }
            fail("cannot write", path_, err);
        }
        discard();
        return;
    }
    if (!file.close()) {
        int err = errno;
        platform::removeAt(dir_, temp_);
        discard();
        fail("cannot write", path_, err);
    }
    if (!platform::renameAt(dir_, temp_, platform::utf8(path_.filename()))) {
        int err = errno;
        platform::removeAt(dir_, temp_);
        discard();
        fail("cannot replace", path_, err);
    }
    discard();
}

void writeFileAtomic(const std::filesystem::path& path, std::string_view data) {
    AtomicFile file(path);
    file.write(data);
    file.commit();
}

bool updateFileAtomic(const std::filesystem::path& path, std::string_view data) {
    std::error_code ec;
    if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular &&
        std::filesystem::file_size(path, ec) == data.size() && !ec) {
        try {
            if (asText(readFile(path)) == data) {
                if (platform::touch(path)) {
                    return false;
                }
            }
        } catch (const Error&) {
            // unreadable: written anew below
        }
    }
    writeFileAtomic(path, data);
    return true;
}

void replaceFileAtomic(const std::filesystem::path& path, std::string_view data) {
    AtomicFile file(path, true);
    file.write(data);
    file.commit();
}

Bytes readStandardInput() {
    std::string bytes;
    char piece[1 << 16];
    for (;;) {
        std::int64_t n = platform::readStandardInput(piece, sizeof piece);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            throw Error(std::strerror(errno), "standard input", std::nullopt, ErrorKind::io);
        }
        bytes.append(piece, static_cast<std::size_t>(n));
    }
    return toBytes(bytes);
}

void writeStandardOutput(std::string_view text) {
    if (std::fflush(stdout) != 0) {
        failStandardOutput(errno);
    }
    if (!platform::writeStandardOutput(text.data(), text.size())) {
        failStandardOutput(errno);
    }
}

void finishStandardOutput() {
    errno = 0;
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (failed) {
        int err = errno != 0 ? errno : EIO;
        std::clearerr(stdout);
        failStandardOutput(err);
    }
}

}  // namespace varn
