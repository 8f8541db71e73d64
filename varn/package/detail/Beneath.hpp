// Opening files beneath an installation's res/ folder and nowhere else. A symbolic link that stays inside res/ is
// followed; one whose target leaves it (by "..", or by an absolute path elsewhere) is refused, whatever the path
// asked for. Where the system has a one-call walk that refuses links leaving a folder, it does the work; where it is
// missing, or it refuses an absolute link that points back inside, each step is opened without following a link and
// links are resolved by hand.
#pragma once

#include "varn/core/Platform.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace varn::detail {

using Fd = platform::Handle;

// What opening a path beneath res/ found.
struct Opened {
    Fd fd;                    // open for reading (a regular file), or a folder to look names up in
    platform::Status status;  // of what fd refers to
};

class Beneath {
public:
    // root: the res/ folder, absolute and canonical (absolute links are compared with it).
    explicit Beneath(std::string root);

    bool exists() const { return static_cast<bool>(root_); }
    const std::string& root() const { return rootPath_; }

    // The regular file or folder at path (normalised, below res/): a regular file is opened for reading (never a
    // FIFO or device: those count as absent), a folder to look names up in. Absent when nothing is there. A link
    // that leaves res/ is an Error "'<link>' is a link that leaves the installation's res/ folder", naming the
    // link below res/; a link loop is an Error too.
    std::optional<Opened> open(std::string_view path, bool folder = false) const;

private:
    std::optional<Opened> openByHand(std::string path, bool folder) const;

    std::string rootPath_;
    std::string resolvedRoot_;  // the root as links name it, "/" between names
    Fd root_;
};

// "'<path>' is a link that leaves the installation's res/ folder"
std::string linkLeavesMessage(std::string_view path);

}  // namespace varn::detail
