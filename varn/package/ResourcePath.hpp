// Resource paths name files below the installation's res/ folder. A path that comes from a file (an archive entry,
// a texture name) is data: once normalised it must stay inside res/, or it names no resource at all. A path is
// printed as "res/<path>" and read back with or without that "res/", so a path from a message can be pasted in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varn {

// The path with empty and "." steps dropped and each ".." taking back the step before it, its steps joined by
// "/"; absent when a ".." would climb above res/. "/a//b/./c" gives "a/b/c", "a/../b" gives "b", "../x" and
// "a/../../x" give nothing. Letter case is kept.
std::optional<std::string> normaliseResourcePath(std::string_view path);

// A path below res/ as a user or a caller writes it: normalised as above, after one leading "res" step is taken
// off ("res/models/x" and "models/x" name the same file; "res" alone is res/ itself, ""). Absent when it climbs
// out of res/.
std::optional<std::string> resourcePath(std::string_view path);

// The printed form of a path below res/: "res/" followed by it ("res/" alone for res/ itself).
std::string displayResourcePath(std::string_view path);

// A texture path as a material holds it ("Maps\\Crate.dds", "./a/../b.dds"): "\" read as "/", then as
// resourcePath. Absent also when it is empty, absolute, or holds control characters (such a path names no file
// varn would write or read).
std::optional<std::string> textureResourcePath(std::string_view texture);

// What a resource holds, told by its name alone (its extension, in any letter case): the reader that opens it.
enum class ResourceKind {
    model,    // ".primitives", ".primitives_processed": geometry, read with the visual beside it
    object,   // ".model": a model object and its levels of detail
    texture,  // ".dds", ".png"
    space,    // ".bin": a map's space file
    tree,     // ".ctree"
    xml,      // packed or plain XML: ".xml", ".visual", ".visual_processed", ".def", ".settings", ".chunk",
              // ".animation"
    file,     // anything else
};
ResourceKind resourceKindOf(std::string_view path);
// "model", "object", "texture", "space", "tree", "xml", "file".
std::string_view resourceKindName(ResourceKind kind);

}  // namespace varn
