/*
 * Chooses an importer by file extension and gives it a shared context for diagnostics, errors and
 * texture lookup. The importer returns the model, and the textures gathered in the context are
 * then moved into the result. Helpers compute missing normals and pack tangents for the vertex
 * format, and a last function derives the texture prefix from an output folder.
 */
#include "varn/model/Import.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/model/detail/ImportDetail.hpp"
#include "varn/package/ResourcePath.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

namespace varn {

namespace fs = std::filesystem;

namespace detail {

ImportContext::ImportContext(const ImportOptions& options, std::string name, fs::path folder)
    : options(options), name(std::move(name)), folder(std::move(folder)) {}

Diagnostics& ImportContext::diagnostics() const {
    return options.diagnostics != nullptr ? *options.diagnostics : Diagnostics::standard();
}

void ImportContext::fail(const std::string& message, ErrorKind kind) const {
    throw Error(kind, message, name);
}

// Gives the real path of a file under the input's folder, or nothing for a reference that is
// empty, absolute, missing or leads elsewhere. An empty folder turns off every lookup.
std::optional<fs::path> ImportContext::fileBelow(std::string_view relative) const {
    if (folder.empty() || relative.empty() || relative.front() == '/' ||
        relative.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::optional<std::string> normal = normaliseResourcePath(relative);
    if (!normal || normal->empty()) {
        return std::nullopt;
    }
    // A link below the folder may point anywhere: the file must really lie below it.
    std::error_code ec;
    fs::path base = fs::weakly_canonical(folder, ec);
    fs::path file = fs::weakly_canonical(folder / *normal, ec);
    if (ec || !fs::is_regular_file(file, ec)) {
        return std::nullopt;
    }
    fs::path rest = file.lexically_relative(base);
    // Both paths have their links resolved by now. A file inside gives a rest such as
    // "maps/a.dds", while a link to a neighbouring folder gives one that starts with "..".
    if (rest.empty() || rest.begin()->string() == "..") {
        return std::nullopt;
    }
    return file;
}

std::string ImportContext::textureReference(std::string_view uri, std::string_view material) {
    std::string key(uri);
    // Each URI is resolved once. Later materials with the same URI get the stored reference, with
    // no second warning and no second entry in textures.
    if (auto found = references_.find(key); found != references_.end()) {
        return found->second;
    }
    std::string_view fileName = uri.substr(uri.find_last_of("/\\") == std::string_view::npos
                                               ? 0
                                               : uri.find_last_of("/\\") + 1);
    // Only the file name is kept, so "maps/hull.dds" under the root "vehicles/" becomes
    // "vehicles/hull.dds". No separator is added, so a root that is not empty must end with a
    // slash.
    std::string reference = options.textureRoot + std::string(fileName);
    bool dds = asciiLower(fileName).ends_with(".dds");
    std::optional<fs::path> source = fileBelow(uri);
    if (!source) {
        diagnostics().warning(fmt::format("material '{}': texture '{}' is not a file below the input's folder; "
                                          "referred to as '{}' without a copy",
                                          material, uri, reference),
                              name);
    } else if (!dds) {
        diagnostics().warning(fmt::format("material '{}': texture '{}' is no DDS texture, which the game reads; "
                                          "referred to as '{}', put a DDS file there",
                                          material, uri, reference),
                              name);
        textures.push_back({*source, std::string(fileName), false});
    } else {
        textures.push_back({*source, std::string(fileName), true});
    }
    references_.emplace(std::move(key), reference);
    return reference;
}

// Gives vertices without a normal the averaged direction of the triangles around them and keeps
// the normals already there. Positions must be set and indices must lie inside the group, because
// neither is checked here.
void fillNormals(PrimitiveGroup& group) {
    bool missing = false;
    for (const Vertex& v : group.vertices) {
        missing = missing || !v.normal;
    }
    if (!missing) {
        return;
    }
    std::vector<std::array<double, 3>> sums(group.vertices.size(), {0.0, 0.0, 0.0});
    for (std::size_t t = 0; t + 2 < group.indices.size(); t += 3) {
        std::array<std::size_t, 3> k{static_cast<std::size_t>(group.indices[t]),
                                     static_cast<std::size_t>(group.indices[t + 1]),
                                     static_cast<std::size_t>(group.indices[t + 2])};
        const auto& a = *group.vertices[k[0]].position;
        const auto& b = *group.vertices[k[1]].position;
        const auto& c = *group.vertices[k[2]].position;
        // The cross product of the two edges is left unnormalised, so larger triangles count for
        // more in the sum. Corners (0,0,0), (1,0,0) and (0,1,0) give (0, 0, 1).
        std::array<double, 3> e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        std::array<double, 3> e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        // Records wind their front faces counter-clockwise, as OBJ and glTF do.
        std::array<double, 3> n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                e1[0] * e2[1] - e1[1] * e2[0]};
        for (std::size_t i : k) {
            for (int d = 0; d < 3; ++d) {
                sums[i][d] += n[d];
            }
        }
    }
    for (std::size_t i = 0; i < group.vertices.size(); ++i) {
        Vertex& v = group.vertices[i];
        if (v.normal) {
            continue;
        }
        const auto& s = sums[i];
        double length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        // A vertex in no triangle, or one whose triangles cancel out, has no direction to
        // normalise and gets (0, 1, 0).
        v.normal = length > 0 && std::isfinite(length) ? std::array<double, 3>{s[0] / length, s[1] / length,
                                                                               s[2] / length}
                                                       : std::array<double, 3>{0.0, 1.0, 0.0};
    }
}

// The binormal is the cross product of normal and tangent, turned around when w is negative.
// Normal (0, 1, 0) and tangent (1, 0, 0) give (0, 0, -1), or (0, 0, 1) with w = -1. Missing
// normals should be filled in first, since the default one is used otherwise, and isNew must match
// the format the model is written in.
void setTangent(Vertex& vertex, const std::array<double, 3>& t, double w, bool isNew) {
    const std::array<double, 3> n = vertex.normal.value_or(std::array<double, 3>{0.0, 1.0, 0.0});
    std::array<double, 3> b{n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2], n[0] * t[1] - n[1] * t[0]};
    double sign = w < 0 ? -1.0 : 1.0;
    vertex.tangent = packNormal(t, isNew);
    vertex.binormal = packNormal({b[0] * sign, b[1] * sign, b[2] * sign}, isNew);
}

}  // namespace detail

ImportedModel importModel(ByteView bytes, std::string_view name, const ImportOptions& options,
                          const fs::path& folder) {
    detail::ImportContext context(options, std::string(name), folder);
    if (!options.format.empty()) {
        // Called only for its exception: a wrong format name stops the import before any parsing.
        detail::vertexFormatNamed(options.format);
    }
    std::string extension = asciiLower(fs::path(name).extension().string());
    ImportedModel out;
    if (extension == ".gltf" || extension == ".glb") {
        out = detail::importGltf(bytes, extension == ".glb", context);
    } else if (extension == ".obj") {
        out = detail::importObj(bytes, context);
    } else {
        throw Error(ErrorKind::unsupported, "not a model varn imports (.gltf, .glb or .obj)", std::string(name));
    }
    out.textures = std::move(context.textures);
    return out;
}

ImportedModel importModel(const fs::path& input, const ImportOptions& options) {
    Bytes bytes = readFile(input);
    // A bare file name has no parent path. The current folder takes its place, because fileBelow
    // finds nothing in an empty folder.
    fs::path folder = input.parent_path().empty() ? fs::path(".") : input.parent_path();
    return importModel(bytes, input.string(), options, folder);
}

// Returns the path below the last folder called "res", each step followed by a slash:
// "/mods/res/vehicles/a" gives "vehicles/a/". The result is empty when "res" is the last step or
// does not occur.
std::string textureRootFor(const fs::path& folder) {
    fs::path absolute = fs::absolute(folder).lexically_normal();
    std::vector<std::string> steps;
    for (const fs::path& step : absolute) {
        steps.push_back(step.string());
    }
    for (std::size_t i = steps.size(); i-- > 0;) {
        if (steps[i] == "res") {
            std::string root;
            for (std::size_t k = i + 1; k < steps.size(); ++k) {
                // A trailing slash in the folder yields an empty last step, which would otherwise
                // add a second slash.
                if (!steps[k].empty()) {
                    root += steps[k] + "/";
                }
            }
            return root;
        }
    }
    return {};
}

}  // namespace varn
