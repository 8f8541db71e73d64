// The operating system, as the library and the programs use it: everything that is not standard C++ goes through
// here, with one source for POSIX systems (PlatformPosix.cpp) and one for Windows (PlatformWindows.cpp). Failures
// are reported the POSIX way on both: false, an empty Handle or Kind::missing, with errno set to the POSIX code
// (ENOENT, EACCES, ENOSPC...), so callers keep one set of messages.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::platform {

// An open file or folder, closed when the object goes. A folder opened by openFolder and openFolderAt is the anchor
// of the *At operations: the names they take are looked up in it.
class Handle {
public:
#ifdef _WIN32
    using Native = void*;  // a HANDLE
    static inline Native const none = reinterpret_cast<Native>(static_cast<std::intptr_t>(-1));
#else
    using Native = int;  // a file descriptor
    static constexpr Native none = -1;
#endif

    Handle() = default;
    explicit Handle(Native native) : native_(native) {}
    Handle(Handle&& other) noexcept { *this = std::move(other); }
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
#ifdef _WIN32
            path_ = std::move(other.path_);
#endif
            native_ = other.release();
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    Native get() const { return native_; }
    explicit operator bool() const { return native_ != none; }
    Native release() {
        Native native = native_;
        native_ = none;
        return native;
    }
    void reset() noexcept;
    // Closes now: false (errno set) when the system reports a failed write only here, as a device may.
    bool close();

#ifdef _WIN32
    // The folder's full path: Windows opens names relative to it by path, which the open handle pins (a folder
    // open without delete sharing cannot be renamed or removed).
    const std::wstring& path() const { return path_; }
    void setPath(std::wstring path) { path_ = std::move(path); }

private:
    std::wstring path_;
#else
private:
#endif
    Native native_ = none;
};

enum class Kind : std::uint8_t {
    missing,  // nothing there, or it cannot be reached (errno says which)
    regular,
    folder,
    link,    // a symbolic link (Windows: any reparse point: a symbolic link, a junction, a mount point)
    stream,  // a character device, a FIFO or a socket (Windows: a console, NUL, a pipe)
    block,   // a block device
    other,
};

struct Status {
    Kind kind = Kind::missing;
    std::uint64_t size = 0;
    // Modification time in nanoseconds since 1970; Windows keeps it in steps of 100 ns.
    std::int64_t mtime = 0;
    std::uint64_t device = 0;  // device and file number: together the file's identity
    std::uint64_t file = 0;
    std::uint32_t mode = 0;  // permission bits (0 on Windows)
    std::uint64_t links = 1;  // the number of names the file has (hard links)
};

inline bool sameFile(const Status& a, const Status& b) {
    return a.device == b.device && a.file == b.file;
}

// Paths. A path is UTF-8 text wherever it meets a string: these two convert, on every system the same way.
std::filesystem::path pathFromUtf8(std::string_view text);
std::string utf8(const std::filesystem::path& path);
// A path as UTF-8 with "/" between names, the form written into files (package entry names, relative URIs).
std::string genericUtf8(const std::filesystem::path& path);
// A path for messages: UTF-8 with the system's separators.
std::string shownPath(const std::filesystem::path& path);

// Status of what path names, following links; of an open handle; of name in folder, not following a link there.
Status status(const std::filesystem::path& path);
Status status(const Handle& handle);
Status statusAt(const Handle& folder, const std::string& name);

// Folders: open one to look names up in; open name in folder without following a link there (ELOOP for a link,
// ENOTDIR for a file); make one (EEXIST when something is there); list one (names with their status, links not
// followed, without "." and "..").
Handle openFolder(const std::filesystem::path& path);
Handle openFolderAt(const Handle& folder, const std::string& name);
bool makeFolderAt(const Handle& folder, const std::string& name);
struct Entry {
    std::string name;
    Status status;
};
std::optional<std::vector<Entry>> list(const Handle& folder);

// The text of the link name in folder: POSIX the link's own text; Windows the full path of what it reaches, with
// "/" between names. Absent (errno set) when it is no link or cannot be read.
std::optional<std::string> readLinkAt(const Handle& folder, const std::string& name);
// The folder's full path as the system resolves it, with "/" between names; empty when unknown.
std::string resolvedPath(const Handle& folder);

// name in folder opened for reading, not through a link, never blocking on a FIFO (the handle reads normally).
Handle openReadAt(const Handle& folder, const std::string& name);
// path opened for reading, never blocking on a FIFO; the handle reads normally.
Handle openRead(const std::filesystem::path& path);

// The kernel's one-call walk beneath a folder that refuses links leaving it: nothing when the system has none or
// refuses the path for a reason the walk by hand must tell (then errno is EXDEV, ELOOP or ENOSYS), else the opened
// file (flags: a folder to look in, or a file to read) or an error errno (ENOENT, ENOTDIR, ...).
enum class BeneathResult { opened, absent, walk, failed };
BeneathResult openBeneath(const Handle& root, const std::string& path, bool forReading, Handle& opened);

// Files written in the target's folder: a new file (exclusive, not through a link) with the given permission bits;
// the bits set on an open file (nothing on Windows); rename over what is there (a link at to is replaced, not
// followed); remove.
Handle createAt(const Handle& folder, const std::string& name, std::uint32_t mode);
bool setMode(const Handle& file, std::uint32_t mode);
bool renameAt(const Handle& folder, const std::string& from, const std::string& to);
bool removeAt(const Handle& folder, const std::string& name);
// A stream (a device, a FIFO, a socket, Windows a pipe) opened for writing in place.
Handle openStream(const std::filesystem::path& path, const Status& status);
// The process's standard output, as a handle of its own.
Handle duplicateStandardOutput();
// Whether the file system finds a name in any letter case (Windows), so that a name opened is not the name spelt.
#ifdef _WIN32
constexpr bool caseBlindNames = true;
#else
constexpr bool caseBlindNames = false;
#endif
// The longest file name the file system takes (bytes of UTF-8).
constexpr std::size_t maxNameLength = 255;

// A regular file opened for stdio's binary reading; null with errno set otherwise (EISDIR for a folder, EINVAL for
// anything else that is no regular file). The open does not block (a FIFO would wait for a writer), and the check is
// made on what was opened, so nothing put in the file's place after a check is read. 64-bit positions: false when
// the seek fails; the size of the open file, or -1.
std::FILE* openRegularFile(const std::filesystem::path& path);
bool seek(std::FILE* file, std::uint64_t offset);
std::int64_t fileSize(std::FILE* file);

// Reading and writing: bytes read (0 at the end) or -1; all of data written or false. Interrupted calls are resumed.
std::int64_t read(const Handle& file, void* into, std::size_t size);
bool writeAll(const Handle& file, const void* data, std::size_t size);
std::int64_t readStandardInput(void* into, std::size_t size);
bool writeStandardOutput(const void* data, std::size_t size);

// Temporary files to remove when the user interrupts the program (Ctrl+C, SIGINT, SIGTERM, the console closing):
// the table is fixed, since the handler may not allocate; a slot of -1 means the table was full. Only
// interruptions left at the system's default are taken over.
int rememberTemporary(const Handle& folder, const std::string& name);
void forgetTemporary(int slot);

// Random bytes from the system's generator; false when it has none.
bool randomBytes(void* into, std::size_t size);
// The process id, for seeds.
std::uint64_t processId();

// Pages: reserved (read-write, zero) or nullptr, given back, and emptied (their memory returned, the range kept and
// reading zero again); the page size; a hint that a range is best served by huge pages.
void* reservePages(std::size_t bytes);
void releasePages(void* pages, std::size_t bytes) noexcept;
void discardPages(void* pages, std::size_t bytes) noexcept;
std::size_t pageSize();
void adviseHugePages(void* pages, std::size_t bytes) noexcept;
// A read-only view of a whole regular file (nullptr when it cannot be mapped); unmapped with releaseView.
const char* mapFile(const Handle& file, std::size_t size);
void releaseView(const char* view, std::size_t size) noexcept;

// Physical memory in bytes; 0 when unknown.
std::uint64_t physicalMemory();

// The console: whether standard output or error is a terminal; standard streams in binary mode with UTF-8 text
// (Windows: no CR LF translation, the console's code page UTF-8).
enum class StandardStream { output, error };
bool isTerminal(StandardStream stream);
void prepareConsole();
// The command line as UTF-8 (Windows reads the wide one; elsewhere argv as it is).
std::vector<std::string> arguments(int argc, char** argv);

// What a program does first: the console prepared, and argc and argv replaced by the UTF-8 command line (this object
// holds the texts, so it lives as long as argv is used).
class ProgramStart {
public:
    ProgramStart(int& argc, char**& argv) : arguments_(arguments(argc, argv)) {
        prepareConsole();
        for (std::string& argument : arguments_) {
            pointers_.push_back(argument.data());
        }
        pointers_.push_back(nullptr);
        argc = static_cast<int>(arguments_.size());
        argv = pointers_.data();
    }

private:
    std::vector<std::string> arguments_;
    std::vector<char*> pointers_;
};

// Opens a URL in the user's browser; false when nothing could be started.
bool openUrl(const std::string& url);

// Sets the modification time of the file at path to now, as finely as the system keeps times (the C++ library's
// setter keeps whole seconds on Windows, which would put the file before others written in the same second).
bool touch(const std::filesystem::path& path);

// The program's own file; empty when unknown.
std::filesystem::path executablePath();

// TCP connections, for the viewer's server and its clients: a socket closed when the object goes. Failures as
// elsewhere here: an empty Socket, false or -1, with errno set (EAGAIN when a socket that does not wait would).
class Socket {
public:
#ifdef _WIN32
    using Native = std::uintptr_t;  // a SOCKET
    static constexpr Native none = ~Native{0};
#else
    using Native = int;  // a file descriptor
    static constexpr Native none = -1;
#endif

    Socket() = default;
    explicit Socket(Native native) : native_(native) {}
    Socket(Socket&& other) noexcept : native_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            reset();
            native_ = other.release();
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { reset(); }

    Native get() const { return native_; }
    explicit operator bool() const { return native_ != none; }
    Native release() {
        Native native = native_;
        native_ = none;
        return native;
    }
    void reset() noexcept;

private:
    Native native_ = none;
};

// A socket listening on address (a name or a numeric address, IPv4 or IPv6) and port (0: any free one); accepting
// on it never waits. While it listens no other socket takes the port, and a port an earlier run left closing is
// taken again.
Socket listenOn(const std::string& address, int port, int backlog);
// The port a socket is bound to; 0 when unknown.
int localPort(const Socket& socket);
// A connection waiting on a listening socket, not waiting in receive or sendAll, with the peer's numeric address;
// empty (errno EAGAIN) when none is waiting. What is sent on it goes out at once: an answer sent as its head and
// then its body would otherwise wait for the client's delayed acknowledgement of the head, some 40 ms each time.
Socket acceptConnection(const Socket& listening, std::string& peer);
// A connection to address and port that waits in receive at most receiveTimeout (0: for ever).
Socket connectTo(const std::string& address, int port, std::chrono::milliseconds receiveTimeout);
// Bytes received (0 when the peer has closed) or -1. Interrupted calls are resumed.
std::int64_t receive(const Socket& socket, void* into, std::size_t size);
// All of data sent, waiting at most timeout each time the peer takes nothing; false when it fails or the time runs
// out. A peer that has gone is an error, never a signal.
bool sendAll(const Socket& socket, const void* data, std::size_t size, std::chrono::milliseconds timeout);
// Waits until one of the sockets can be read (or has closed or failed) or the timeout has passed, and marks which;
// false when the wait itself fails.
struct Readable {
    Socket::Native socket = Socket::none;
    bool ready = false;
};
bool waitReadable(std::vector<Readable>& sockets, std::chrono::milliseconds timeout);
// Wakes a thread in waitReadable: after ring (from any thread) socket() reads as ready until drain.
class Wakeup {
public:
    Wakeup();
    explicit operator bool() const { return bool(reading_); }
    Socket::Native socket() const { return reading_.get(); }
    void ring();
    void drain();

private:
    Socket reading_;
    Socket writing_;
};

}  // namespace varn::platform
