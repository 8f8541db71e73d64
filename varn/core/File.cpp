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
    throw Error(what + ": " + std::strerror(err), path.string());
}

std::atomic<unsigned> tempCounter{0};

}  // namespace

void writeFileAtomic(const std::filesystem::path& path, std::string_view data) {
    std::string target = path.string();
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(tempCounter++);
        // 0666 lets the umask decide the mode, as for any file the user creates.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            fail("cannot create", path, errno);
        }
    }
    if (fd < 0) {
        fail("cannot create", path, EEXIST);
    }
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            fail("cannot write", path, err);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        fail("cannot write", path, err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        fail("cannot replace", path, err);
    }
}

}  // namespace varn
