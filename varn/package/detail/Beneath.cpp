#include "varn/package/detail/Beneath.hpp"

#include "varn/core/Error.hpp"
#include "varn/package/ResourcePath.hpp"

#include <fmt/format.h>
#include <linux/openat2.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

namespace varn::detail {

namespace {

// Links followed for one path before it counts as a loop (the kernel's own limit).
constexpr int maxLinks = 40;

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

[[noreturn]] void failIo(const std::string& what, std::string_view path, int err) {
    throw Error(ErrorKind::io, fmt::format("{}: {}", what, std::strerror(err)), std::string(path));
}

// The regular file whose status was taken through an O_PATH descriptor, opened for reading through `open` (which
// must land on the same file: a file swapped in between is not read). Absent for anything else.
template <typename Open>
std::optional<Opened> openRegular(const struct stat& status, Open open, std::string_view path) {
    if (!S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    // Non-blocking, so a FIFO swapped in after the check cannot make the open wait.
    Fd file(open(O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) {
        failIo("cannot open the file", path, errno);
    }
    Opened opened{std::move(file), {}};
    if (::fstat(opened.fd.get(), &opened.status) != 0) {
        failIo("cannot read the file's status", path, errno);
    }
    if (!sameFile(opened.status, status) || !S_ISREG(opened.status.st_mode)) {
        throw Error(ErrorKind::io, "the file changed while it was opened", std::string(path));
    }
    ::fcntl(opened.fd.get(), F_SETFL, ::fcntl(opened.fd.get(), F_GETFL) & ~O_NONBLOCK);
    return opened;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string linkLeavesMessage(std::string_view path) {
    return fmt::format("'{}' is a link that leaves the installation's res/ folder", path);
}

Beneath::Beneath(std::string root) : rootPath_(std::move(root)) {
    root_ = Fd(::open(rootPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::optional<Opened> Beneath::open(std::string_view path, bool folder) const {
    if (!root_) {
        return std::nullopt;
    }
    if (path.empty()) {
        return openByHand({}, folder);
    }
    std::string name(path);
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // The kernel answers EAGAIN when a rename anywhere raced with resolving ".."; asking again is the cure.
    auto openat2 = [&](open_how& h) {
        int fd = -1;
        for (int tries = 0; tries < 64; ++tries) {
            fd = static_cast<int>(::syscall(SYS_openat2, root_.get(), name.c_str(), &h, sizeof h));
            if (fd >= 0 || errno != EAGAIN) {
                break;
            }
        }
        return fd;
    };
    Fd at(openat2(how));
    if (!at) {
        int err = errno;
        if (err == ENOENT || err == ENOTDIR) {
            return std::nullopt;
        }
        if (err == EXDEV || err == ELOOP || err == ENOSYS || err == EPERM || err == E2BIG || err == EINVAL ||
            err == ENAMETOOLONG || err == EAGAIN) {
            // A link out (or an absolute one back in), a loop, or no openat2: the walk by hand tells which.
            return openByHand(std::move(name), folder);
        }
        failIo("cannot open the file", path, err);
    }
    struct stat status {};
    if (::fstat(at.get(), &status) != 0) {
        failIo("cannot read the file's status", path, errno);
    }
    if (folder) {
        return S_ISDIR(status.st_mode) ? std::optional<Opened>(Opened{std::move(at), status}) : std::nullopt;
    }
    return openRegular(
        status,
        [&](int flags) {
            open_how again{};
            again.flags = static_cast<std::uint64_t>(flags);
            again.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
            return openat2(again);
        },
        path);
}

std::optional<Opened> Beneath::openByHand(std::string path, bool folder) const {
    for (int links = 0;;) {
        std::vector<std::string_view> steps;
        for (std::size_t start = 0; start < path.size();) {
            std::size_t slash = std::min(path.find('/', start), path.size());
            if (slash > start) {
                steps.push_back(std::string_view(path).substr(start, slash - start));
            }
            start = slash + 1;
        }
        Fd current(::openat(root_.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!current) {
            failIo("cannot open the installation's res/ folder", rootPath_, errno);
        }
        struct stat status {};
        if (steps.empty()) {
            if (::fstat(current.get(), &status) != 0 || !folder) {
                return std::nullopt;
            }
            return Opened{std::move(current), status};
        }
        std::string done;  // the steps walked so far, each followed by "/"
        std::optional<std::string> relinked;
        for (std::size_t i = 0; i < steps.size() && !relinked; ++i) {
            std::string step(steps[i]);
            bool last = i + 1 == steps.size();
            Fd at(::openat(current.get(), step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!at) {
                if (errno == ENOENT || errno == ENOTDIR) {
                    return std::nullopt;
                }
                failIo("cannot open the file", done + step, errno);
            }
            if (::fstat(at.get(), &status) != 0) {
                failIo("cannot read the file's status", done + step, errno);
            }
            if (S_ISLNK(status.st_mode)) {
                std::string link = done + step;
                if (++links > maxLinks) {
                    throw Error(ErrorKind::io, fmt::format("'{}': too many levels of symbolic links", link));
                }
                std::vector<char> target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 2);
                ssize_t got = ::readlinkat(at.get(), "", target.data(), target.size());
                if (got < 0 || static_cast<std::size_t>(got) >= target.size()) {
                    failIo("cannot read the link", link, got < 0 ? errno : ENAMETOOLONG);
                }
                std::string text(target.data(), static_cast<std::size_t>(got));
                std::string base;
                if (text.starts_with('/')) {
                    // An absolute link may point back inside res/ by its full path.
                    if (text != rootPath_ && !(text.starts_with(rootPath_) && text[rootPath_.size()] == '/')) {
                        throw Error(linkLeavesMessage(link));
                    }
                    base = text.substr(rootPath_.size());
                } else {
                    base = done + text;
                }
                for (std::size_t j = i + 1; j < steps.size(); ++j) {
                    base += '/';
                    base += steps[j];
                }
                relinked = normaliseResourcePath(base);
                if (!relinked) {
                    throw Error(linkLeavesMessage(link));
                }
                continue;
            }
            if (S_ISDIR(status.st_mode)) {
                if (last) {
                    return folder ? std::optional<Opened>(Opened{std::move(at), status}) : std::nullopt;
                }
                current = std::move(at);
                done += step + "/";
                continue;
            }
            if (!last || folder) {
                return std::nullopt;
            }
            return openRegular(
                status,
                [&](int flags) { return ::openat(current.get(), step.c_str(), flags | O_NOFOLLOW); }, done + step);
        }
        if (!relinked) {
            return std::nullopt;
        }
        path = std::move(*relinked);
    }
}

}  // namespace varn::detail
