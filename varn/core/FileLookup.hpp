// Finding a file that a model or a user names, the way the game's case-blind file system finds it, and only below
// the folder it is looked up in. A name that comes from a file is data, not a place: it never reaches above that
// folder, never names an absolute path, and a link on the way that leads out of the folder counts as nothing there.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace varn {

// The regular file that name (steps separated by "/" or "\") names below folder. Each step is taken in its exact
// spelling first, else as the one entry of its folder whose name differs from it only in ASCII letter case; two
// such entries are an Error naming both. Absent when nothing is there, when what is there is no regular file or
// leads out of folder (by a link), and when the name is refused: empty, absolute, with a ".." step or a control
// character. Empty and "." steps are passed over. The result is folder joined with the steps as found.
std::optional<std::filesystem::path> findBelow(const std::filesystem::path& folder, std::string_view name);

// A texture that a material names, below folder: the name itself, and then, when folder's own last steps are the
// name's first ones (a path below res/ seen from a model inside res/: "vehicles/a/maps/x.dds" from
// ".../vehicles/a"), the rest of the name. A ".dds" that is missing is found as the PNG of the same name.
// Looked up, letter case and refusals as findBelow.
std::optional<std::filesystem::path> findTextureBelow(const std::filesystem::path& folder, std::string_view texture);

}  // namespace varn
