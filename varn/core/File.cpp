#include "varn/core/File.hpp"

#include "varn/core/ByteStream.hpp"
#include "varn/core/Error.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

namespace varn {

Bytes readFile(const std::filesystem::path& path) {
    FileStream stream(path);
    return stream.readAll();
}

std::filesystem::path outputArgument(const std::string& argument) {
    return argument == "-" ? standardOutput : std::filesystem::path(argument);
}

namespace {

// A path for messages: a NUL byte would cut the message short where C strings meet it.
std::string shown(const std::filesystem::path& path) {
    std::string text = path.string();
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

void writeAll(int fd, std::string_view data, const std::function<void(int)>& failed) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failed(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// A socket at path, connected for writing; -1 with errno set when it takes no connection.
int connectSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool isStream(mode_t mode) {
    return S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

// The temporary files alive in this process, for the signal handler: a fixed table, since a handler may not
// allocate or lock. A slot is claimed (1) while its fields are filled, and live (2) once they can be read.
struct Slot {
    std::atomic<int> state{0};
    int dir = -1;
    char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);
constexpr int slotCount = 256;
Slot slots[slotCount];

int claimSlot(int dir, const std::string& name) {
    for (int i = 0; i < slotCount; ++i) {
        int expected = 0;
        if (slots[i].state.compare_exchange_strong(expected, 1)) {
            slots[i].dir = dir;
            std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
            slots[i].state.store(2);
            return i;
        }
    }
    return -1;  // more files open at once than the table holds: those are not removed on a signal
}

void releaseSlot(int slot) {
    if (slot >= 0) {
        slots[slot].state.store(0);
    }
}

extern "C" void removeTemporaries(int signal) {
    for (Slot& slot : slots) {
        if (slot.state.load() == 2) {
            ::unlinkat(slot.dir, slot.name, 0);
        }
    }
    // The handler was reset to the default on entry; raised again, the signal ends the process as it would have.
    ::raise(signal);
}

// Only signals left at their default are taken over: a program with its own handler decides for itself, and its
// unwinding removes the temporary files through the destructors.
void installSignalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signal : {SIGINT, SIGTERM}) {
            struct sigaction old {};
            if (::sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
                old.sa_handler != SIG_DFL) {
                continue;
            }
            struct sigaction action {};
            action.sa_handler = removeTemporaries;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESETHAND;
            ::sigaction(signal, &action, nullptr);
        }
    });
}

std::string randomSuffix() {
    unsigned char bytes[8];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Error(std::string("no random bytes for a temporary name: ") + std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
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
    const std::string& target = path.native();
    if (target.find('\0') != std::string::npos) {
        throw Error(ErrorKind::invalid, "a file name cannot hold a NUL byte", shown(path));
    }
    std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") {
        throw Error(ErrorKind::invalid, "not a file name", shown(path));
    }
    if (path == standardOutput && !own) {
        // What stdio holds goes first, so the output keeps its order.
        if (std::fflush(stdout) != 0) {
            failStandardOutput(errno);
        }
        fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (fd_ < 0) {
            failStandardOutput(errno);
        }
        stream_ = true;
        return;
    }
    // A device, FIFO or socket (or a link to one) is written in place: replacing it would break what it stands for.
    struct stat followed {};
    bool reached = !own && ::stat(target.c_str(), &followed) == 0;
    if (reached && S_ISDIR(followed.st_mode)) {
        fail("cannot replace", path, EISDIR);  // a folder, or a link to one
    }
    if (reached && (isStream(followed.st_mode) || S_ISBLK(followed.st_mode))) {
        if (S_ISBLK(followed.st_mode)) {
            fail("will not write to the block device", path, EPERM);
        }
        fd_ = S_ISSOCK(followed.st_mode) ? connectSocket(target)
                                         : ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) {
            fail("cannot open", path, errno);
        }
        stream_ = true;
        return;
    }
    std::string folder = path.has_parent_path() ? path.parent_path().native() : std::string(".");
    dir_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) {
        fail("cannot create", path, errno);
    }
    struct stat status {};
    mode_t mode = 0666;  // the umask decides, as for any file the user creates
    bool keepMode = false;
    if (::fstatat(dir_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(status.st_mode)) {
            ::close(dir_);
            dir_ = -1;
            fail("cannot replace", path, EISDIR);
        }
        if (S_ISREG(status.st_mode)) {
            mode = status.st_mode & 0777;
            keepMode = true;
        }
    }
    installSignalHandlers();
    constexpr std::size_t suffixSize = 6 + 16;  // ".varn-" and the random digits
    std::string stem = name.substr(0, std::min<std::size_t>(name.size(), NAME_MAX - 1 - suffixSize));
    int err = EEXIST;
    for (int attempt = 0; attempt < 16 && fd_ < 0 && err == EEXIST; ++attempt) {
        temp_ = "." + stem + ".varn-" + randomSuffix();
        fd_ =
            ::openat(dir_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, keepMode ? 0600 : mode);
        err = errno;
    }
    if (fd_ < 0) {
        ::close(dir_);
        dir_ = -1;
        fail("cannot create", path, err);
    }
    slot_ = claimSlot(dir_, temp_);
    // The mode is set on the open file, so a read-only original still gets its bytes written.
    if (keepMode && ::fchmod(fd_, mode) != 0) {
        int failed = errno;
        discard();
        fail("cannot set the mode of", path, failed);
    }
}

AtomicFile::~AtomicFile() {
    discard();
}

void AtomicFile::discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        if (!stream_) {
            ::unlinkat(dir_, temp_.c_str(), 0);
        }
    }
    releaseSlot(slot_);
    slot_ = -1;
    if (dir_ >= 0) {
        ::close(dir_);
        dir_ = -1;
    }
}

void AtomicFile::write(std::string_view data) {
    if (fd_ < 0) {
        throw Error("write after commit", shown(path_));
    }
    writeAll(fd_, data, [this](int err) {
        discard();
        if (path_ == standardOutput) {
            failStandardOutput(err);
        }
        fail("cannot write", path_, err);
    });
}

void AtomicFile::commit() {
    if (fd_ < 0) {
        throw Error("commit after commit", shown(path_));
    }
    int fd = fd_;
    fd_ = -1;
    if (stream_) {
        // Nothing to rename: the bytes are where they go. A device may report a failed write only on close.
        if (::close(fd) != 0 && errno != EINTR) {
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
    if (::close(fd) != 0) {
        int err = errno;
        ::unlinkat(dir_, temp_.c_str(), 0);
        discard();
        fail("cannot write", path_, err);
    }
    std::string name = path_.filename().native();
    if (::renameat(dir_, temp_.c_str(), dir_, name.c_str()) != 0) {
        int err = errno;
        ::unlinkat(dir_, temp_.c_str(), 0);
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

void replaceFileAtomic(const std::filesystem::path& path, std::string_view data) {
    AtomicFile file(path, true);
    file.write(data);
    file.commit();
}

Bytes readStandardInput() {
    std::string bytes;
    char piece[1 << 16];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, piece, sizeof piece);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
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
    writeAll(STDOUT_FILENO, text, [](int err) { failStandardOutput(err); });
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
