// The viewer's answers: a folder listing, a model as GLB with a JSON summary for the side panel, a texture as PNG
// with its stored format, XML as text, a space as a map scene and a compiled tree as GLB (each with a JSON summary),
// and a model as OBJ, MTL, COLLADA or GLB for download. The GLBs the page loads name every texture by this server's
// address: its PNG when the installation holds it, else one placeholder image, so a missing texture never stops the
// page's loader. Converted results are kept in memory by path and modification time, the least recently used going
// first once the cache passes its size. Every conversion takes what it is estimated to need from a memory budget
// before it decodes (a Busy when that cannot be had), and requests for a result already being made wait for that
// one conversion. Safe to call from several threads.
#pragma once

#include "ViewFiles.hpp"

#include "varn/core/MemoryBudget.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace varn::view {

struct Reply {
    std::string type;  // the media type
    std::shared_ptr<const std::string> body;
};

class ViewContent {
public:
    // base: the URL prefix of the page (absolute path with the token, ending in "/"); the GLBs name textures as
    // base + "texture/PATH.png" and the placeholder as base + missingTextureName. cacheBytes: the most bytes of
    // converted results kept. memoryBytes: the budget of the conversions running at once (the cache apart).
    ViewContent(const ViewFiles& files, std::string base, std::size_t cacheBytes, std::uint64_t memoryBytes);

    // Each throws varn::Error for what cannot be read or converted, of kind notFound for a path that names nothing.
    Reply info() const;
    Reply listing(std::string_view folder) const;
    // What view a file opens in, as JSON ({"path", "kind"}, the kind as resourceKindName gives it); the page asks
    // when it opens a path that no listing it holds names.
    Reply kind(std::string_view path) const;
    // Up to limit files whose paths hold every word of query (letter case ignored), sorted, as JSON; the list of
    // every path is made on the first search and kept.
    Reply find(std::string_view query, std::size_t limit);
    // what: "glb" (for the page, textures named under textureBase), "summary" (JSON), "obj", "mtl", "dae" or
    // "download.glb" (textures named by their paths below res/).
    Reply model(std::string_view path, std::string_view what);
    // A model object (.model) as JSON: its levels of detail (each one's .model, visual, extent and primitives
    // file, null when that is not there) and the warnings of following them.
    Reply object(std::string_view path);
    // what: "png" or "summary" (JSON: format, width, height, channels, warnings).
    Reply texture(std::string_view path, std::string_view what);
    Reply xml(std::string_view path);
    // what: "glb" (the map scene, its trees read from the installation) or "summary" (JSON: what the scene holds,
    // the textures not found, warnings).
    Reply space(std::string_view path, std::string_view what);
    // what: "glb" or "summary" (JSON: each part's vertices, levels of detail and texture names, the textures not
    // found).
    Reply tree(std::string_view path, std::string_view what);
    // The image that stands for a texture the installation lacks: a small magenta and black checker, as PNG.
    static Reply missingTexture();
    static constexpr std::string_view missingTextureName = "missing-texture.png";

    // The texture URL suffix: "maps/a.dds" is served as textureBase + "maps/a.dds.png".
    static constexpr std::string_view textureSuffix = ".png";

    // A conversion that needs more memory than the budget has (retry: only for now, while others hold it).
    struct Busy {
        std::string message;
        bool retry = false;
    };

private:
    class Charge;
    using Made = std::unordered_map<std::string, Reply>;
    // The cached reply for (what, path) at the file's current time, or make() run to fill the cache: make returns
    // every reply the same reading gives (a model's GLB and its summary), keyed by their what; group names that
    // set, so requests for any of them while it is made wait for it.
    Reply cached(std::string_view what, std::string_view group, std::string_view path,
                 const std::function<Made(Charge&)>& make);
    // make run under the memory budget, starting from an estimate of the bytes of path.
    Made charged(std::string_view path, const std::function<Made(Charge&)>& make);
    std::int64_t timeOf(std::string_view path) const;
    // The address a page GLB gives a texture path as a material holds it; the placeholder's when the file is not
    // there (its path then goes into missing, when given).
    std::string pageTexture(const std::string& texture, std::set<std::string>* missing) const;

    const ViewFiles& files_;
    std::string textureBase_;
    std::string missingUrl_;
    std::size_t cacheBytes_;

    std::mutex mutex_;
    std::list<std::pair<std::string, Reply>> recent_;  // most recent first
    std::unordered_map<std::string, std::list<std::pair<std::string, Reply>>::iterator> entries_;
    std::size_t heldBytes_ = 0;
    std::unordered_map<std::string, std::shared_future<std::shared_ptr<const Made>>> making_;
    MemoryBudget budget_;

    struct Listed {
        std::string lower;
        std::string path;
        std::uint64_t size;
    };
    std::once_flag listedOnce_;
    std::vector<Listed> listed_;
};

}  // namespace varn::view
