#include "varn/core/File.hpp"

#include "varn/core/ByteStream.hpp"
#include "varn/core/Error.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>

namespace varn {

Bytes readFile(const std::filesystem::path& path) {
    FileStream stream(path);
    return stream.readAll();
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

AtomicFile::AtomicFile(const std::filesystem::path& path) : path_(path) {
    const std::string& target = path.native();
    if (target.find('\0') != std::string::npos) {
        throw Error(ErrorKind::invalid, "a file name cannot hold a NUL byte", shown(path));
    }
    std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") {
        throw Error(ErrorKind::invalid, "not a file name", shown(path));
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
        ::unlinkat(dir_, temp_.c_str(), 0);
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
        throw Error("commit after commit", shown(path_));
    }
    int fd = fd_;
    fd_ = -1;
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

}  // namespace varn
