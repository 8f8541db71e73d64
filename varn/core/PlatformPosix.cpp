#ifndef _WIN32

#include "varn/core/Platform.hpp"

#include <linux/openat2.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <limits>
#include <mutex>

extern char** environ;

namespace varn::platform {

void Handle::reset() noexcept {
    if (native_ != none) {
        ::close(native_);
        native_ = none;
    }
}

bool Handle::close() {
    int fd = release();
    return fd == none || ::close(fd) == 0 || errno == EINTR;
}

namespace {

Status fromStat(const struct stat& s) {
    Status status;
    if (S_ISREG(s.st_mode)) {
        status.kind = Kind::regular;
    } else if (S_ISDIR(s.st_mode)) {
        status.kind = Kind::folder;
    } else if (S_ISLNK(s.st_mode)) {
        status.kind = Kind::link;
    } else if (S_ISCHR(s.st_mode) || S_ISFIFO(s.st_mode) || S_ISSOCK(s.st_mode)) {
        status.kind = Kind::stream;
    } else if (S_ISBLK(s.st_mode)) {
        status.kind = Kind::block;
    } else {
        status.kind = Kind::other;
    }
    status.size = s.st_size > 0 ? static_cast<std::uint64_t>(s.st_size) : 0;
    status.links = static_cast<std::uint64_t>(s.st_nlink);
    status.mtime = static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec;
    status.device = static_cast<std::uint64_t>(s.st_dev);
    status.file = static_cast<std::uint64_t>(s.st_ino);
    status.mode = static_cast<std::uint32_t>(s.st_mode & 07777);
    return status;
}

bool isSocket(const std::filesystem::path& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 && S_ISSOCK(s.st_mode);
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

// Opened without blocking (a FIFO swapped in cannot make the open wait), then made to read normally.
Handle readable(int fd) {
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    return Handle(fd);
}

}  // namespace

std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(text);
}

std::string utf8(const std::filesystem::path& path) {
    return path.native();
}

std::string genericUtf8(const std::filesystem::path& path) {
    return path.generic_string();
}

std::string shownPath(const std::filesystem::path& path) {
    return path.native();
}

Status status(const std::filesystem::path& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 ? fromStat(s) : Status{};
}

Status status(const Handle& handle) {
    struct stat s {};
    return ::fstat(handle.get(), &s) == 0 ? fromStat(s) : Status{};
}

Status statusAt(const Handle& folder, const std::string& name) {
    struct stat s {};
    return ::fstatat(folder.get(), name.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 ? fromStat(s) : Status{};
}

Handle openFolder(const std::filesystem::path& path) {
    return Handle(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

Handle openFolderAt(const Handle& folder, const std::string& name) {
    return Handle(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool makeFolderAt(const Handle& folder, const std::string& name) {
    return ::mkdirat(folder.get(), name.c_str(), 0777) == 0;
}

std::optional<std::vector<Entry>> list(const Handle& folder) {
    int fd = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<Entry> entries;
    while (dirent* item = ::readdir(listing)) {
        std::string_view name = item->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat s {};
        if (::fstatat(fd, item->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        entries.push_back({std::string(name), fromStat(s)});
    }
    ::closedir(listing);
    return entries;
}

std::optional<std::string> readLinkAt(const Handle& folder, const std::string& name) {
    struct stat s {};
    if (::fstatat(folder.get(), name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    std::vector<char> target(static_cast<std::size_t>(s.st_size > 0 ? s.st_size : 255) + 2);
    ssize_t got = ::readlinkat(folder.get(), name.c_str(), target.data(), target.size());
    if (got < 0) {
        return std::nullopt;
    }
    if (static_cast<std::size_t>(got) >= target.size()) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    return std::string(target.data(), static_cast<std::size_t>(got));
}

std::string resolvedPath(const Handle&) {
    return {};
}

Handle openReadAt(const Handle& folder, const std::string& name) {
    return readable(::openat(folder.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
}

Handle openRead(const std::filesystem::path& path) {
    return readable(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

BeneathResult openBeneath(const Handle& root, const std::string& path, bool forReading, Handle& opened) {
    open_how how{};
    how.flags = forReading ? O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC : O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // The kernel answers EAGAIN when a rename anywhere raced with resolving ".."; asking again is the cure.
    int fd = -1;
    for (int tries = 0; tries < 64; ++tries) {
        fd = static_cast<int>(::syscall(SYS_openat2, root.get(), path.c_str(), &how, sizeof how));
        if (fd >= 0 || errno != EAGAIN) {
            break;
        }
    }
    if (fd >= 0) {
        opened = forReading ? readable(fd) : Handle(fd);
        return BeneathResult::opened;
    }
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
        return BeneathResult::absent;
    }
    if (err == EXDEV || err == ELOOP || err == ENOSYS || err == EPERM || err == E2BIG || err == EINVAL ||
        err == ENAMETOOLONG || err == EAGAIN) {
        return BeneathResult::walk;
    }
    return BeneathResult::failed;
}

Handle createAt(const Handle& folder, const std::string& name, std::uint32_t mode) {
    return Handle(::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                           static_cast<mode_t>(mode)));
}

bool setMode(const Handle& file, std::uint32_t mode) {
    return ::fchmod(file.get(), static_cast<mode_t>(mode)) == 0;
}

bool renameAt(const Handle& folder, const std::string& from, const std::string& to) {
    return ::renameat(folder.get(), from.c_str(), folder.get(), to.c_str()) == 0;
}

bool removeAt(const Handle& folder, const std::string& name) {
    return ::unlinkat(folder.get(), name.c_str(), 0) == 0;
}

Handle openStream(const std::filesystem::path& path, const Status&) {
    return Handle(isSocket(path) ? connectSocket(path.native())
                                 : ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
}

Handle duplicateStandardOutput() {
    return Handle(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
}

std::FILE* openRegularFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        int err = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        int err = errno;
        ::close(fd);
        errno = err;
    }
    return file;
}

bool seek(std::FILE* file, std::uint64_t offset) {
    return offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
           ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::int64_t fileSize(std::FILE* file) {
    struct stat status {};
    return ::fstat(::fileno(file), &status) == 0 ? static_cast<std::int64_t>(status.st_size) : -1;
}

std::int64_t read(const Handle& file, void* into, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(file.get(), into, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n;
    }
}

namespace {

bool writeAllTo(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool writeAll(const Handle& file, const void* data, std::size_t size) {
    return writeAllTo(file.get(), data, size);
}

std::int64_t readStandardInput(void* into, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, into, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n;
    }
}

bool writeStandardOutput(const void* data, std::size_t size) {
    return writeAllTo(STDOUT_FILENO, data, size);
}

namespace {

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

}  // namespace

int rememberTemporary(const Handle& folder, const std::string& name) {
    installSignalHandlers();
    if (name.size() > NAME_MAX) {
        return -1;
    }
    for (int i = 0; i < slotCount; ++i) {
        int expected = 0;
        if (slots[i].state.compare_exchange_strong(expected, 1)) {
            slots[i].dir = folder.get();
            std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
            slots[i].state.store(2);
            return i;
        }
    }
    return -1;  // more files open at once than the table holds: those are not removed on a signal
}

void forgetTemporary(int slot) {
    if (slot >= 0) {
        slots[slot].state.store(0);
    }
}

bool randomBytes(void* into, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(into);
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::getrandom(bytes + got, size - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::uint64_t processId() {
    return static_cast<std::uint64_t>(::getpid());
}

void* reservePages(std::size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void releasePages(void* pages, std::size_t bytes) noexcept {
    ::munmap(pages, bytes);
}

void discardPages(void* pages, std::size_t bytes) noexcept {
    ::madvise(pages, bytes, MADV_DONTNEED);
}

std::size_t pageSize() {
    static const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

void adviseHugePages(void* pages, std::size_t bytes) noexcept {
    ::madvise(pages, bytes, MADV_HUGEPAGE);
}

const char* mapFile(const Handle& file, std::size_t size) {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.get(), 0);
    return mapped == MAP_FAILED ? nullptr : static_cast<const char*>(mapped);
}

void releaseView(const char* view, std::size_t size) noexcept {
    ::munmap(const_cast<char*>(view), size);
}

std::uint64_t physicalMemory() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || size <= 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

bool isTerminal(StandardStream stream) {
    return ::isatty(stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO) != 0;
}

void prepareConsole() {}

std::vector<std::string> arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool openUrl(const std::string& url) {
    // The desktop's opener, without a shell and without waiting for it.
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    return posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) == 0;
}

bool touch(const std::filesystem::path& path) {
    return ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0;
}

std::filesystem::path executablePath() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

}  // namespace varn::platform

#endif
