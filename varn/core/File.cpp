#include "varn/core/File.hpp"

#include "varn/core/ByteStream.hpp"
#include "varn/core/Error.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace varn {

Bytes readFile(const std::filesystem::path& path) {
    FileStream stream(path);
    return stream.readAll();
}

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int err) {
    throw Error(what + ": " + std::strerror(err), path.string(), std::nullopt, ErrorKind::io);
}

std::atomic<unsigned> tempCounter{0};

}  // namespace

AtomicFile::AtomicFile(const std::filesystem::path& path) : path_(path) {
    std::string target = path.string();
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_ = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(tempCounter++);
        // 0666 lets the umask decide the mode, as for any file the user creates.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) {
            fail("cannot create", path, errno);
        }
    }
    if (fd_ < 0) {
        fail("cannot create", path, EEXIST);
    }
}

AtomicFile::~AtomicFile() {
    discard();
}

void AtomicFile::discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlink(temp_.c_str());
    }
}

void AtomicFile::write(std::string_view data) {
    if (fd_ < 0) {
        throw Error("write after commit", path_.string());
    }
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            int err = errno;
            discard();
            fail("cannot write", path_, err);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void AtomicFile::commit() {
    if (fd_ < 0) {
        throw Error("commit after commit", path_.string());
    }
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp_.c_str());
        fail("cannot write", path_, err);
    }
    if (::rename(temp_.c_str(), path_.string().c_str()) != 0) {
        int err = errno;
        ::unlink(temp_.c_str());
        fail("cannot replace", path_, err);
    }
}

void writeFileAtomic(const std::filesystem::path& path, std::string_view data) {
    AtomicFile file(path);
    file.write(data);
    file.commit();
}

}  // namespace varn
