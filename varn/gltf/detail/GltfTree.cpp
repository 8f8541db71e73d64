#include "varn/gltf/detail/GltfTree.hpp"

#include "varn/core/Axes.hpp"
#include "varn/core/Error.hpp"
#include "varn/gltf/detail/GltfScene.hpp"
#include "varn/model/ModelReader.hpp"

#include <fmt/format.h>

#include <cmath>

namespace varn::gltf::detail {

namespace {

// Tests the value after narrowing to float, since that is what gets written: 1e39 is finite as a
// double but becomes infinity as a float, and so fails.
bool finite(std::initializer_list<double> values) {
    for (double v : values) {
        if (!std::isfinite(static_cast<float>(v))) {
            return false;
        }
    }
    return true;
}

// A texture name as stored (raw bytes, often with a terminating zero), up to its first zero byte.
std::string textureName(const std::string& stored) {
    // Without a zero byte, find gives npos and substr keeps the whole name.
    return texturePath(std::string_view(stored).substr(0, stored.find('\0')));
}

}  // namespace

std::vector<TreePart> treeParts(const Tree& tree, std::size_t lod) {
    std::vector<TreePart> out;
    for (const TreeObject& object : tree.objects) {
        TreePart part;
        part.name = object.name;
        RawPrimitive& p = part.primitive;
        const std::size_t count = object.vertices.size();
        std::vector<float> positions, normals, uvs, widths, heights, vns;
        positions.reserve(count * 3);
        normals.reserve(count * 3);
        uvs.reserve(count * 2);
        const bool leaves = !object.vertices.empty() && object.vertices.front().vn.has_value();
        for (std::size_t i = 0; i < count; ++i) {
            const trees::Vertex& v = object.vertices[i];
            if (!finite({v.position[0], v.position[1], v.position[2], v.normal[0], v.normal[1], v.normal[2], v.uv[0],
                         v.uv[1]})) {
                throw Error(
                    ErrorKind::invalid,
                    fmt::format("tree part '{}': vertex {} has a value that is not a finite float", object.name, i));
            }
            // Tree records keep the stored axes; glTF's are the stored ones with the first mirrored.
            axes::Vec3 position = axes::STORED_TO_GLTF(v.position);
            positions.insert(positions.end(), {static_cast<float>(position[0]), static_cast<float>(position[1]),
                                               static_cast<float>(position[2])});
            double length = std::sqrt(v.normal[0] * v.normal[0] + v.normal[1] * v.normal[1] + v.normal[2] * v.normal[2]);
            if (length < 1e-12 || !std::isfinite(length)) {
                normals.insert(normals.end(), {0.0f, 1.0f, 0.0f});
            } else {
                axes::Vec3 n = axes::STORED_TO_GLTF({v.normal[0] / length, v.normal[1] / length, v.normal[2] / length});
                normals.insert(normals.end(),
                               {static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])});
            }
            // The reader negates the stored v; glTF's origin is the stored one.
            uvs.insert(uvs.end(), {static_cast<float>(v.uv[0]), static_cast<float>(-v.uv[1])});
            if (leaves) {
                widths.push_back(static_cast<float>(v.width.value_or(0.0)));
                heights.push_back(static_cast<float>(v.height.value_or(0.0)));
                vns.push_back(static_cast<float>(v.vn.value_or(0)));
            }
        }
        p.attributes.push_back({"POSITION", "VEC3", std::move(positions)});
        p.attributes.push_back({"NORMAL", "VEC3", std::move(normals)});
        p.attributes.push_back({"TEXCOORD_0", "VEC2", std::move(uvs)});
        if (leaves) {
            p.attributes.push_back({"_WIDTH", "SCALAR", std::move(widths)});
            p.attributes.push_back({"_HEIGHT", "SCALAR", std::move(heights)});
            p.attributes.push_back({"_VN", "SCALAR", std::move(vns)});
        }

        bool triangles = false;
        if (lod < object.indices.size()) {
            const std::vector<std::uint32_t>& list = object.indices[lod];
            triangles = !list.empty() && list.size() % 3 == 0;
            for (std::size_t k = 0; triangles && k < list.size(); ++k) {
                triangles = list[k] < count;
            }
            if (triangles) {
                // Each triangle reversed, as the model reader reverses stored triangles: the map out of the
                // left-handed stored axes is a mirror, and the front faces stay outside.
                p.indices.reserve(list.size());
                for (std::size_t k = 0; k < list.size(); k += 3) {
                    p.indices.insert(p.indices.end(), {list[k + 2], list[k + 1], list[k]});
                }
            }
        }
        p.mode = triangles ? 4 : 0;

        if (!object.textures.empty()) {
            std::string first = textureName(object.textures[0]);
            if (!first.empty() && !hasControlCharacter(first)) {
                part.material.diffuseMap = first;
            }
        }
        JsonWriter extras;
        extras.beginObject().key("textures").beginArray();
        for (const std::string& name : object.textures) {
            extras.bytes(name);
        }
        extras.endArray().key("indicesFormat").value(object.indicesFormat).key("lods").value(object.lods);
        extras.endObject();
        part.extras = extras.take();
        part.material.identifier = object.name;
        out.push_back(std::move(part));
    }
    return out;
}

}  // namespace varn::gltf::detail
