#include "varn/package/detail/Beneath.hpp"

#include "varn/core/Error.hpp"
#include "varn/package/ResourcePath.hpp"

#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <vector>

namespace varn::detail {

namespace {

// Links followed for one path before it counts as a loop (the kernel's own limit).
constexpr int maxLinks = 40;

[[noreturn]] void failIo(const std::string& what, std::string_view path, int err) {
    throw Error(ErrorKind::io, fmt::format("{}: {}", what, std::strerror(err)), std::string(path));
}

// The regular file whose status was taken, opened for reading through `open` (which must land on the same file: a
// file swapped in between is not read). Absent for anything else.
template <typename Open>
std::optional<Opened> openRegular(const platform::Status& status, Open open, std::string_view path) {
    if (status.kind != platform::Kind::regular) {
        return std::nullopt;
    }
    Fd file = open();
    if (!file) {
        failIo("cannot open the file", path, errno);
    }
    Opened opened{std::move(file), {}};
    opened.status = platform::status(opened.fd);
    if (opened.status.kind == platform::Kind::missing) {
        failIo("cannot read the file's status", path, errno);
    }
    if (!platform::sameFile(opened.status, status) || opened.status.kind != platform::Kind::regular) {
        throw Error(ErrorKind::io, "the file changed while it was opened", std::string(path));
    }
    return opened;
}

}  // namespace

std::string linkLeavesMessage(std::string_view path) {
    return fmt::format("'{}' is a link that leaves the installation's res/ folder", path);
}

Beneath::Beneath(std::string root) : rootPath_(std::move(root)) {
    root_ = platform::openFolder(platform::pathFromUtf8(rootPath_));
    resolvedRoot_ = root_ ? platform::resolvedPath(root_) : std::string();
    if (resolvedRoot_.empty()) {
        resolvedRoot_ = rootPath_;
    }
}

std::optional<Opened> Beneath::open(std::string_view path, bool folder) const {
    if (!root_) {
        return std::nullopt;
    }
    if (path.empty()) {
        return openByHand({}, folder);
    }
    std::string name(path);
    Fd at;
    switch (platform::openBeneath(root_, name, false, at)) {
    case platform::BeneathResult::opened:
        break;
    case platform::BeneathResult::absent:
        return std::nullopt;
    case platform::BeneathResult::walk:
        // A link out (or an absolute one back in), a loop, or no such walk: the walk by hand tells which.
        return openByHand(std::move(name), folder);
    case platform::BeneathResult::failed:
        failIo("cannot open the file", path, errno);
    }
    platform::Status status = platform::status(at);
    if (status.kind == platform::Kind::missing) {
        failIo("cannot read the file's status", path, errno);
    }
    if (folder) {
        return status.kind == platform::Kind::folder ? std::optional<Opened>(Opened{std::move(at), status})
                                                     : std::nullopt;
    }
    return openRegular(
        status,
        [&] {
            Fd file;
            if (platform::openBeneath(root_, name, true, file) != platform::BeneathResult::opened) {
                return Fd();
            }
            return file;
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
        Fd current = platform::openFolder(platform::pathFromUtf8(rootPath_));
        if (!current) {
            failIo("cannot open the installation's res/ folder", rootPath_, errno);
        }
        if (steps.empty()) {
            platform::Status status = platform::status(current);
            if (status.kind == platform::Kind::missing || !folder) {
                return std::nullopt;
            }
            return Opened{std::move(current), status};
        }
        std::string done;  // the steps walked so far, each followed by "/"
        std::optional<std::string> relinked;
        for (std::size_t i = 0; i < steps.size() && !relinked; ++i) {
            std::string step(steps[i]);
            bool last = i + 1 == steps.size();
            platform::Status status = platform::statusAt(current, step);
            if (status.kind == platform::Kind::missing) {
                if (errno == ENOENT || errno == ENOTDIR) {
                    return std::nullopt;
                }
                failIo("cannot open the file", done + step, errno);
            }
            if (status.kind == platform::Kind::link) {
                std::string link = done + step;
                if (++links > maxLinks) {
                    throw Error(ErrorKind::io, fmt::format("'{}': too many levels of symbolic links", link));
                }
                std::optional<std::string> target = platform::readLinkAt(current, step);
                if (!target) {
                    failIo("cannot read the link", link, errno);
                }
                const std::string& text = *target;
                std::string base;
                if (platform::pathFromUtf8(text).is_absolute() || text.starts_with('/')) {
                    // An absolute link may point back inside res/ by its full path.
                    if (text != resolvedRoot_ &&
                        !(text.starts_with(resolvedRoot_) && text[resolvedRoot_.size()] == '/')) {
                        throw Error(ErrorKind::invalid, linkLeavesMessage(link));
                    }
                    base = text.substr(resolvedRoot_.size());
                } else {
                    base = done + text;
                }
                for (std::size_t j = i + 1; j < steps.size(); ++j) {
                    base += '/';
                    base += steps[j];
                }
                relinked = normaliseResourcePath(base);
                if (!relinked) {
                    throw Error(ErrorKind::invalid, linkLeavesMessage(link));
                }
                continue;
            }
            if (status.kind == platform::Kind::folder) {
                Fd at = platform::openFolderAt(current, step);
                if (!at) {
                    if (errno == ENOENT || errno == ENOTDIR) {
                        return std::nullopt;
                    }
                    failIo("cannot open the file", done + step, errno);
                }
                if (last) {
                    return folder ? std::optional<Opened>(Opened{std::move(at), platform::status(at)})
                                  : std::nullopt;
                }
                current = std::move(at);
                done += step + "/";
                continue;
            }
            if (!last || folder) {
                return std::nullopt;
            }
            return openRegular(
                status, [&] { return platform::openReadAt(current, step); }, done + step);
        }
        if (!relinked) {
            return std::nullopt;
        }
        path = std::move(*relinked);
    }
}

}  // namespace varn::detail
