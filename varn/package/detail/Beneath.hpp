// Opening files beneath an installation's res/ folder and nowhere else. A symbolic link that stays inside res/ is
// followed; one whose target leaves it (by "..", or by an absolute path elsewhere) is refused, whatever the path
// asked for. The kernel's openat2(RESOLVE_BENEATH) does it in one call; where it is missing, or it refuses an
// absolute link that points back inside, each step is opened with O_NOFOLLOW and links are resolved by hand.
#pragma once

#include <sys/stat.h>
#include <optional>
#include <string>
#include <string_view>

namespace varn::detail {

// A file descriptor, closed when the object goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// What opening a path beneath res/ found.
struct Opened {
    Fd fd;                  // open for reading (a regular file), or an O_PATH descriptor (a folder)
    struct stat status {};  // of what fd refers to
};

class Beneath {
public:
    // root: the res/ folder, absolute and canonical (absolute links are compared with it).
    explicit Beneath(std::string root);

    bool exists() const { return static_cast<bool>(root_); }
    const std::string& root() const { return rootPath_; }

    // The regular file or folder at path (normalised, below res/): a regular file is opened for reading (never a
    // FIFO or device: those count as absent), a folder as O_PATH. Absent when nothing is there. A link that
    // leaves res/ is an Error "'<link>' is a link that leaves the installation's res/ folder", naming the link
    // below res/; a link loop is an Error too.
    std::optional<Opened> open(std::string_view path, bool folder = false) const;

private:
    std::optional<Opened> openByHand(std::string path, bool folder) const;

    std::string rootPath_;
    Fd root_;
};

// "'<path>' is a link that leaves the installation's res/ folder"
std::string linkLeavesMessage(std::string_view path);

}  // namespace varn::detail
