#include "python/model_values.hpp"
#include "python/support.hpp"
#include "varn/varn.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace varn::python {

namespace {

// ---- Records into Python values ----

template <typename T, std::size_t N, typename Get>
void gather(const std::vector<Vertex>& vertices, std::vector<T>& out, Get get, T missing) {
    bool any = false;
    for (const Vertex& v : vertices) {
        any = any || get(v).has_value();
    }
    if (!any) {
        return;
    }
    out.reserve(vertices.size() * N);
    for (const Vertex& v : vertices) {
        const auto& field = get(v);
        for (std::size_t i = 0; i < N; ++i) {
            out.push_back(field ? static_cast<T>((*field)[i]) : missing);
        }
    }
}

template <typename Get>
void gatherPacked(const std::vector<Vertex>& vertices, std::vector<std::uint32_t>& out, Get get) {
    bool any = false;
    for (const Vertex& v : vertices) {
        any = any || get(v).has_value();
    }
    if (!any) {
        return;
    }
    out.reserve(vertices.size());
    for (const Vertex& v : vertices) {
        out.push_back(get(v).value_or(0));
    }
}

GroupArrays buildArrays(const PrimitiveGroup& group) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Vertex>& vs = group.vertices;
    GroupArrays a;
    a.count = vs.size();
    gather<double, 3>(
        vs, a.positions, [](const Vertex& v) -> const auto& { return v.position; }, nan);
    gather<double, 3>(
        vs, a.normals, [](const Vertex& v) -> const auto& { return v.normal; }, nan);
    gather<double, 2>(
        vs, a.uvs, [](const Vertex& v) -> const auto& { return v.uv; }, nan);
    gather<double, 2>(
        vs, a.uv2, [](const Vertex& v) -> const auto& { return v.uv2; }, nan);
    gather<double, 3>(
        vs, a.weights, [](const Vertex& v) -> const auto& { return v.weight; }, nan);
    gather<std::uint8_t, 4>(
        vs, a.colours, [](const Vertex& v) -> const auto& { return v.colour; }, 0);
    gather<std::uint8_t, 3>(
        vs, a.bones, [](const Vertex& v) -> const auto& { return v.index; }, 0);
    gather<std::uint8_t, 3>(
        vs, a.bones2, [](const Vertex& v) -> const auto& { return v.index2; }, 0);
    gatherPacked(
        vs, a.tangents, [](const Vertex& v) -> const auto& { return v.tangent; });
    gatherPacked(
        vs, a.binormals, [](const Vertex& v) -> const auto& { return v.binormal; });
    a.indices.reserve(group.indices.size());
    for (std::int64_t index : group.indices) {
        if (index < std::numeric_limits<std::int32_t>::min() || index > std::numeric_limits<std::int32_t>::max()) {
            a.hasIndexOverflow = true;
        }
        a.indices.push_back(static_cast<std::int32_t>(index));
    }
    return a;
}

}  // namespace

ModelData assemble(Primitive&& model, std::string visualName) {
    ModelData data;
    for (RenderSet& set : model.renderSets) {
        std::vector<GroupArrays>& groups = data.arrays.emplace_back();
        for (PrimitiveGroup& group : set.groups) {
            groups.push_back(buildArrays(group));
            group.vertices = {};
            group.indices = {};
        }
    }
    data.model = std::move(model);
    data.visualName = std::move(visualName);
    return data;
}

namespace {

// An attribute that the group's vertices do not have is None; positions, normals and uvs of a group without
// vertices are empty arrays.
template <typename T>
py::object arrayOrNone(std::vector<T>& values, std::size_t count, py::ssize_t width, bool always = false) {
    if (values.empty() && (count != 0 || !always)) {
        return py::none();
    }
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(count)};
    if (width > 1) {
        shape.push_back(width);
    }
    return adopt(std::move(values), shape);
}

py::dict materialDict(const Material& m, std::string_view file) {
    py::dict d;
    d["fx"] = optionalText(m.fx, "the material's fx", file);
    d["collision_flags"] = optionalText(m.collisionFlags, "the material's collisionFlags", file);
    d["material_kind"] = optionalText(m.materialKind, "the material's materialKind", file);
    d["identifier"] = optionalText(m.identifier, "the material's identifier", file);
    d["diffuse_map"] = optionalText(m.diffuseMap, "the material's diffuseMap", file);
    d["diffuse_map2"] = optionalText(m.diffuseMap2, "the material's diffuseMap2", file);
    d["double_sided"] = m.doubleSided ? py::object(py::bool_(*m.doubleSided != 0)) : py::object(py::none());
    d["specular_map"] = optionalText(m.specularMap, "the material's specularMap", file);
    d["alpha_reference"] = m.alphaReference ? py::object(py::int_(*m.alphaReference)) : py::object(py::none());
    d["normal_map"] = optionalText(m.normalMap, "the material's normalMap", file);
    py::list properties;
    for (const MaterialProperty& p : m.properties) {
        properties.append(py::make_tuple(text(p.name, "a material property's name", file),
                                         text(p.type, "a material property's type", file),
                                         text(p.value, "a material property's value", file)));
    }
    d["properties"] = properties;
    return d;
}

py::dict sceneNode(const SceneNode& node, std::string_view file) {
    py::dict children;
    for (const auto& [name, child] : node.children) {
        children[text(name, "a scene node's name", file)] = sceneNode(child, file);
    }
    py::dict d;
    d["transform"] = node.transform;
    d["children"] = children;
    return d;
}

}  // namespace

py::dict modelDict(ModelData& data) {
    const Primitive& model = data.model;
    const std::string& file = data.visualName;
    py::list sets;
    for (std::size_t s = 0; s < model.renderSets.size(); ++s) {
        const RenderSet& set = model.renderSets[s];
        py::list groups;
        for (std::size_t g = 0; g < set.groups.size(); ++g) {
            const PrimitiveGroup& group = set.groups[g];
            GroupArrays& a = data.arrays[s][g];
            if (a.hasIndexOverflow) {
                throw Error(ErrorKind::limit, "an index of render set " + std::to_string(s) + ", group " +
                                                  std::to_string(g) + " does not fit in 32 bits");
            }
            py::dict d;
            d["origin"] = group.origin ? py::object(py::cast(*group.origin)) : py::object(py::none());
            d["material"] = materialDict(group.material, file);
            d["positions"] = arrayOrNone(a.positions, a.count, 3, true);
            d["normals"] = arrayOrNone(a.normals, a.count, 3, true);
            d["uvs"] = arrayOrNone(a.uvs, a.count, 2, true);
            d["uv2"] = arrayOrNone(a.uv2, a.count, 2);
            d["colours"] = arrayOrNone(a.colours, a.count, 4);
            d["bone_indices"] = arrayOrNone(a.bones, a.count, 3);
            d["bone_indices2"] = arrayOrNone(a.bones2, a.count, 3);
            d["bone_weights"] = arrayOrNone(a.weights, a.count, 3);
            d["tangents"] = arrayOrNone(a.tangents, a.count, 1);
            d["binormals"] = arrayOrNone(a.binormals, a.count, 1);
            auto size = static_cast<py::ssize_t>(a.indices.size());
            d["indices"] = adopt(std::move(a.indices), {size});
            groups.append(d);
        }
        py::list nodes;
        for (const std::optional<std::string>& node : set.nodes) {
            nodes.append(optionalText(node, "a render set's node name", file));
        }
        py::dict d;
        d["nodes"] = nodes;
        d["groups"] = groups;
        d["vertex_format"] = text(set.vertexFormat, "a render set's vertex format", file);
        py::list streams;
        for (const std::string& stream : set.streams) {
            streams.append(text(stream, "a render set's stream kind", file));
        }
        d["streams"] = streams;
        d["treat_as_world_space_object"] =
            set.treatAsWorldSpaceObject ? py::object(py::bool_(*set.treatAsWorldSpaceObject)) : py::object(py::none());
        sets.append(d);
    }
    py::dict nodes;
    for (const auto& [name, node] : model.nodes) {
        nodes[text(name, "a scene node's name", file)] = sceneNode(node, file);
    }
    py::dict d;
    d["render_sets"] = sets;
    d["nodes"] = nodes;
    d["bounding_box"] = py::make_tuple(model.boundingBox[0], model.boundingBox[1]);
    return d;
}

namespace {

// ---- Models back from Python: the writers write what the arrays and values hold now ----

// Where a value of the model sits, for errors: "render set 0, group 2".
std::string placeOf(std::size_t set, std::size_t group) {
    return "render set " + std::to_string(set) + ", group " + std::to_string(group);
}

[[noreturn]] void badModel(const std::string& message) {
    throw Error(ErrorKind::invalid, message, "<model>");
}

// A group's attribute as a C-contiguous array of T with count rows of width values (width 1: a flat array), or
// nothing when it is None.
template <typename T>
std::optional<py::array_t<T, py::array::c_style | py::array::forcecast>> column(const py::handle& group,
                                                                                const char* name, py::ssize_t count,
                                                                                py::ssize_t width,
                                                                                const std::string& where) {
    py::object value = group.attr(name);
    if (value.is_none()) {
        return std::nullopt;
    }
    auto array = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(value);
    if (!array) {
        badModel(where + ": " + name + " is not an array of numbers");
    }
    bool fits = width == 1 ? array.ndim() == 1 && array.shape(0) == count
                           : array.ndim() == 2 && array.shape(0) == count && array.shape(1) == width;
    if (!fits) {
        std::string shape;
        for (py::ssize_t i = 0; i < array.ndim(); ++i) {
            shape += (i != 0 ? ", " : "") + std::to_string(array.shape(i));
        }
        badModel(where + ": " + name + " has the shape (" + shape + "), the group's " + std::to_string(count) +
                 " vertices need (" + std::to_string(count) + (width == 1 ? "" : ", " + std::to_string(width)) + ")");
    }
    return array;
}

// Reals: a row that is all NaN is a vertex without the attribute, as the reader hands it out.
template <std::size_t N>
void fillReals(const std::optional<py::array_t<double, py::array::c_style | py::array::forcecast>>& array,
               std::vector<Vertex>& vertices, std::optional<std::array<double, N>> Vertex::*field) {
    if (!array) {
        return;
    }
    const double* p = array->data();
    for (Vertex& v : vertices) {
        std::array<double, N> row{};
        bool any = false;
        for (std::size_t i = 0; i < N; ++i, ++p) {
            row[i] = *p;
            any = any || !std::isnan(*p);
        }
        if (any) {
            v.*field = row;
        }
    }
}

template <typename T, typename Field>
void fillWhole(const std::optional<py::array_t<T, py::array::c_style | py::array::forcecast>>& array,
               std::vector<Vertex>& vertices, Field Vertex::*field) {
    if (!array) {
        return;
    }
    const T* p = array->data();
    for (Vertex& v : vertices) {
        if constexpr (std::is_same_v<Field, std::optional<T>>) {
            v.*field = *p++;
        } else {
            typename Field::value_type row{};
            for (auto& value : row) {
                value = *p++;
            }
            v.*field = row;
        }
    }
}

std::optional<std::string> optionalString(const py::handle& value) {
    return value.is_none() ? std::nullopt : std::optional<std::string>(value.cast<std::string>());
}

Material materialFrom(const py::handle& m) {
    Material material;
    material.fx = optionalString(m.attr("fx"));
    material.collisionFlags = optionalString(m.attr("collision_flags"));
    material.materialKind = optionalString(m.attr("material_kind"));
    material.identifier = optionalString(m.attr("identifier"));
    material.diffuseMap = optionalString(m.attr("diffuse_map"));
    material.diffuseMap2 = optionalString(m.attr("diffuse_map2"));
    py::object doubleSided = m.attr("double_sided");
    if (!doubleSided.is_none()) {
        material.doubleSided = doubleSided.cast<bool>() ? 1 : 0;
    }
    material.specularMap = optionalString(m.attr("specular_map"));
    material.alphaReference = m.attr("alpha_reference").cast<std::optional<std::int64_t>>();
    material.normalMap = optionalString(m.attr("normal_map"));
    if (py::hasattr(m, "properties")) {
        for (const py::handle& p : m.attr("properties")) {
            material.properties.push_back({p.attr("name").cast<std::string>(), p.attr("type").cast<std::string>(),
                                           p.attr("value").cast<std::string>()});
        }
    }
    return material;
}

PrimitiveGroup groupFrom(const py::handle& group, const std::string& where) {
    PrimitiveGroup out;
    out.origin = group.attr("origin").cast<std::optional<std::vector<double>>>();
    out.material = materialFrom(group.attr("material"));
    py::object positions = group.attr("positions");
    py::ssize_t count = positions.is_none() ? 0 : static_cast<py::ssize_t>(py::len(positions));
    auto position = column<double>(group, "positions", count, 3, where);
    auto normal = column<double>(group, "normals", count, 3, where);
    auto uv = column<double>(group, "uvs", count, 2, where);
    auto uv2 = column<double>(group, "uv2", count, 2, where);
    auto weight = column<double>(group, "bone_weights", count, 3, where);
    auto colour = column<std::uint8_t>(group, "colours", count, 4, where);
    auto index = column<std::uint8_t>(group, "bone_indices", count, 3, where);
    auto index2 = column<std::uint8_t>(group, "bone_indices2", count, 3, where);
    auto tangent = column<std::uint32_t>(group, "tangents", count, 1, where);
    auto binormal = column<std::uint32_t>(group, "binormals", count, 1, where);
    auto indices = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(group.attr("indices"));
    if (!indices || indices.ndim() != 1) {
        badModel(where + ": indices is not a flat array of integers");
    }
    if (indices.shape(0) % 3 != 0) {
        badModel(where + ": " + std::to_string(indices.shape(0)) + " indices are not whole triangles");
    }
    out.vertices.resize(static_cast<std::size_t>(count));
    fillReals<3>(position, out.vertices, &Vertex::position);
    fillReals<3>(normal, out.vertices, &Vertex::normal);
    fillReals<2>(uv, out.vertices, &Vertex::uv);
    fillReals<2>(uv2, out.vertices, &Vertex::uv2);
    fillReals<3>(weight, out.vertices, &Vertex::weight);
    fillWhole(colour, out.vertices, &Vertex::colour);
    fillWhole(index, out.vertices, &Vertex::index);
    fillWhole(index2, out.vertices, &Vertex::index2);
    fillWhole(tangent, out.vertices, &Vertex::tangent);
    fillWhole(binormal, out.vertices, &Vertex::binormal);
    out.indices.assign(indices.data(), indices.data() + indices.shape(0));
    return out;
}

// Scene nodes as the reader hands them out: {name: {"transform": [...], "children": {...}}}.
OrderedMap<std::string, SceneNode> nodesFrom(const py::handle& nodes, int depth) {
    if (depth > 256) {
        throw Error(ErrorKind::limit, "the scene nodes nest deeper than 256 levels", "<model>");
    }
    OrderedMap<std::string, SceneNode> out;
    if (!py::isinstance<py::dict>(nodes)) {
        throw py::type_error("scene nodes are a dict {name: {\"transform\": [...], \"children\": {...}}}, not " +
                             std::string(py::str(py::type::of(nodes).attr("__name__"))));
    }
    for (auto [name, node] : py::reinterpret_borrow<py::dict>(nodes)) {
        if (!py::isinstance<py::dict>(node)) {
            throw py::type_error("scene node '" + name.cast<std::string>() + "' is not a dict");
        }
        SceneNode scene;
        scene.transform = node["transform"].cast<std::vector<double>>();
        scene.children = nodesFrom(node["children"], depth + 1);
        out[name.cast<std::string>()] = std::move(scene);
    }
    return out;
}

// The records of a varn.Model as its values are now. Needs the GIL.
Primitive recordsOf(const py::handle& model) {
    Primitive out;
    std::size_t s = 0;
    for (py::handle set : model.attr("render_sets")) {
        RenderSet& rs = out.renderSets.emplace_back();
        for (py::handle node : set.attr("nodes")) {
            rs.nodes.push_back(optionalString(node));
        }
        if (py::hasattr(set, "vertex_format")) {
            rs.vertexFormat = set.attr("vertex_format").cast<std::string>();
            for (py::handle stream : set.attr("streams")) {
                rs.streams.push_back(stream.cast<std::string>());
            }
            rs.treatAsWorldSpaceObject = set.attr("treat_as_world_space_object").cast<std::optional<bool>>();
        }
        std::size_t g = 0;
        for (py::handle group : set.attr("groups")) {
            rs.groups.push_back(groupFrom(group, placeOf(s, g++)));
        }
        ++s;
    }
    py::object nodes = model.attr("nodes");
    if (!py::isinstance<py::dict>(nodes)) {
        badModel("the model's nodes are not a dict");
    }
    out.nodes = nodesFrom(nodes, 0);
    auto box = model.attr("bounding_box").cast<std::pair<std::vector<double>, std::vector<double>>>();
    out.boundingBox = {std::move(box.first), std::move(box.second)};
    return out;
}

}  // namespace

Primitive modelRecords(const py::handle& model) {
    try {
        return recordsOf(model);
    } catch (const py::cast_error&) {
        badModel(
            "a value of the model has the wrong type (names are str or None, transforms and the bounding box "
            "lists of numbers)");
    }
}

WriterOptions writerOptions(const py::dict& o) {
    WriterOptions options;
    options.material = o["material"].cast<bool>();
    options.normals = o["normals"].cast<bool>();
    options.uv = o["uv"].cast<bool>();
    options.textures.base = o["texture_base"].cast<std::string>();
    options.compress = o["compress"].cast<bool>();
    options.scale = o["scale"].cast<std::optional<std::array<double, 3>>>();
    options.cleanFaces = o["clean_faces"].cast<bool>();
    if (o.contains("up") && !o["up"].is_none()) {
        options.up = o["up"].cast<std::string>() == "y" ? axes::Up::y : axes::Up::z;
    }
    return options;
}

}  // namespace varn::python
