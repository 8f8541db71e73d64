// The compiled half of the Python package: the front door's readers and writers, with geometry handed over as
// NumPy arrays built in one pass. The arrays are the model's data: the writers build their records from what the
// Python model holds when they are called. Every read and write runs with the GIL released on C++ values; Python
// objects are made only after it is taken back. varn::Error becomes varn.Error (python/support.hpp).
#include "python/support.hpp"
#include "varn/core/File.hpp"
#include "varn/core/JsonWriter.hpp"
#include "varn/package/Packages.hpp"
#include "varn/space/SpaceJson.hpp"
#include "varn/varn.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;
using namespace varn;
using namespace varn::python;

// Each further family binds itself in a bind_<family>.cpp of its own.
void bindTextures(py::module_& m);

void bindBack(py::module_& m);  // bind_back.cpp

namespace {

// ---- Models ----

// One group's vertex attributes laid out flat, built without the GIL. An attribute that no vertex has stays
// empty and becomes None; a vertex that lacks one some other vertex has gets NaN (reals) or 0 (integers).
struct GroupArrays {
    std::size_t count = 0;
    std::vector<double> positions, normals, uvs, uv2, weights;
    std::vector<std::uint8_t> colours, bones, bones2;
    std::vector<std::uint32_t> tangents, binormals;
    std::vector<std::int32_t> indices;
    bool hasIndexOverflow = false;
};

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

// The records of a model (without the vertex records, which became the arrays) and the name of the visual that
// named its materials and nodes.
struct ModelData {
    Primitive model;
    std::vector<std::vector<GroupArrays>> arrays;  // per render set, per group
    std::string visualName;
};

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

py::object optionalText(const XmlText& value, std::string_view what, std::string_view file) {
    return value ? py::object(text(value.view(), what, file)) : py::object(py::none());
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

// The model as plain Python values for the package's dataclasses: the arrays become the model's data.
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

py::dict readModelFiles(const std::filesystem::path& primitives, const std::filesystem::path& visual) {
    ModelData data;
    Warnings warnings;
    {
        py::gil_scoped_release release;
        data = assemble(readModel(primitives, visual, {.diagnostics = &warnings, .skipUnknownFormats = true}),
                        visual.string());
    }
    warnings.issue();
    return modelDict(data);
}

py::dict readModelBytes(const py::bytes& primitives, const std::string& primitivesName, const py::bytes& visual,
                        const std::string& visualName) {
    // bytes are immutable and held by the caller's frame, so their storage stays put while the GIL is released.
    std::string_view p = primitives;
    std::string_view v = visual;
    ModelData data;
    Warnings warnings;
    {
        py::gil_scoped_release release;
        data = assemble(readModel(Source{asBytes(p), primitivesName}, Source{asBytes(v), visualName},
                                  {.diagnostics = &warnings, .skipUnknownFormats = true}),
                        visualName);
    }
    warnings.issue();
    return modelDict(data);
}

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
                 " vertices need (" + std::to_string(count) + (width == 1 ? "" : ", " + std::to_string(width)) +
                 ")");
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

Primitive primitiveFrom(const py::handle& model) {
    try {
        return recordsOf(model);
    } catch (const py::cast_error&) {
        badModel("a value of the model has the wrong type (names are str or None, transforms and the bounding box "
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
    if (o.contains("up")) {
        options.up = o["up"].cast<std::string>() == "y" ? axes::Up::y : axes::Up::z;
    }
    return options;
}

ObjOptions objOptions(const py::dict& o) {
    ObjOptions options;
    options.writer = writerOptions(o);
    options.materialLibrary = o["material_library"].cast<std::string>();
    options.materialFile = o["material_file"].cast<std::filesystem::path>();
    return options;
}

// ---- Element trees ----

// (tag, text, attributes, tail, children): the package builds its Element objects from these tuples.
py::tuple elementTuple(const Element& e, std::string_view file) {
    py::list attributes;
    for (const Attribute& a : e.attributes()) {
        attributes.append(py::make_tuple(text(a.name, "an attribute's name", file),
                                         text(a.value, "an attribute's value", file)));
    }
    py::list children;
    for (const Element& child : e.children) {
        children.append(elementTuple(child, file));
    }
    return py::make_tuple(text(e.tag.view(), "an element's tag", file),
                          optionalText(e.text, "an element's text", file),
                          attributes, optionalText(e.tail(), "an element's tail", file), children);
}

py::tuple readXmlBytes(const py::bytes& input, const std::string& name) {
    std::string_view bytes = input;
    Element root;
    Warnings warnings;
    {
        py::gil_scoped_release release;
        XmlOptions options;
        options.diagnostics = &warnings;
        root = readXml(Source{asBytes(bytes), name}, options);
    }
    warnings.issue();
    return elementTuple(root, name);
}

py::tuple readXmlFile(const std::filesystem::path& path) {
    Element root;
    Warnings warnings;
    {
        py::gil_scoped_release release;
        Bytes bytes = readFile(path);
        XmlOptions options;
        options.diagnostics = &warnings;
        root = readXml(Source{bytes, path.string()}, options);
    }
    warnings.issue();
    return elementTuple(root, path.string());
}

// ---- Compiled trees ----

py::list treeObjects(Tree& tree, std::string_view file) {
    py::list objects;
    for (TreeObject& object : tree.objects) {
        std::size_t n = object.vertices.size();
        std::vector<double> positions, normals, uvs, widths, heights, vn;
        positions.reserve(n * 3);
        normals.reserve(n * 3);
        uvs.reserve(n * 2);
        bool leaves = n != 0 && object.vertices.front().width.has_value();
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        for (const trees::Vertex& v : object.vertices) {
            positions.insert(positions.end(), v.position.begin(), v.position.end());
            normals.insert(normals.end(), v.normal.begin(), v.normal.end());
            uvs.insert(uvs.end(), v.uv.begin(), v.uv.end());
            if (leaves) {
                widths.push_back(v.width.value_or(nan));
                heights.push_back(v.height.value_or(nan));
                vn.push_back(v.vn ? static_cast<double>(*v.vn) : nan);
            }
        }
        auto rows = static_cast<py::ssize_t>(n);
        py::list lods;
        for (std::vector<std::uint32_t>& lod : object.indices) {
            auto size = static_cast<py::ssize_t>(lod.size());
            lods.append(adopt(std::move(lod), {size}));
        }
        py::list textures;
        for (const std::string& name : object.textures) {
            textures.append(py::bytes(name));
        }
        py::dict d;
        d["name"] = text(object.name, "a tree object's name", file);
        d["positions"] = adopt(std::move(positions), {rows, 3});
        d["normals"] = adopt(std::move(normals), {rows, 3});
        d["uvs"] = adopt(std::move(uvs), {rows, 2});
        d["widths"] = leaves ? py::object(adopt(std::move(widths), {rows})) : py::object(py::none());
        d["heights"] = leaves ? py::object(adopt(std::move(heights), {rows})) : py::object(py::none());
        d["vn"] = leaves ? py::object(adopt(std::move(vn), {rows})) : py::object(py::none());
        d["indices"] = lods;
        d["indices_format"] = text(object.indicesFormat, "a tree object's index format", file);
        d["textures"] = textures;
        d["lods"] = object.lods;
        objects.append(d);
    }
    return objects;
}

py::list readTreeFile(const std::filesystem::path& path) {
    Tree tree;
    {
        py::gil_scoped_release release;
        tree = readTree(path);
    }
    return treeObjects(tree, path.string());
}

py::list readTreeBytes(const py::bytes& input, const std::string& name) {
    std::string_view bytes = input;
    Tree tree;
    {
        py::gil_scoped_release release;
        tree = readTree(Source{asBytes(bytes), name});
    }
    return treeObjects(tree, name);
}

// ---- Space files ----

// The JSON of one part of a space, as `varn space` writes it, keyed by the same names.
std::string spaceJson(const MapSpace& space, const std::string& key, bool withVertices) {
    const SpacePart* part = findSpacePart(key);
    if (part == nullptr || key != part->key) {
        throw py::value_error("unknown space part '" + key + "'");
    }
    JsonWriter out;
    writeSpacePart(out, space, *part, withVertices);
    return out.take();
}

// A space and the sink its decoders warn into; made only by read_space_file and read_space_bytes.
struct Space {
    std::shared_ptr<Warnings> warnings;
    std::shared_ptr<const MapSpace> space;

    std::vector<std::string> chunkNames() const {
        std::vector<std::string> names;
        for (const auto& entry : space->chunks) {
            names.push_back(entry.key);
        }
        return names;
    }
    bool has(const std::string& chunk) const { return space->chunks.contains(chunk); }
    py::bytes chunk(const std::string& name) const {
        const ChunkBytes* found = space->chunks.find(name);
        if (found == nullptr) {
            throw py::key_error(name);
        }
        return {reinterpret_cast<const char*>(found->bytes.data()), found->bytes.size()};
    }
    std::string json(const std::string& key, bool withVertices) const {
        std::shared_ptr<const MapSpace> held = space;
        std::string out;
        {
            py::gil_scoped_release release;
            out = spaceJson(*held, key, withVertices);
        }
        warnings->issue();
        return out;
    }
};

template <typename Input>
Space readSpaceFrom(const Input& input) {
    auto warnings = std::make_shared<Warnings>();
    std::shared_ptr<const MapSpace> space;
    {
        py::gil_scoped_release release;
        space = std::make_shared<const MapSpace>(readSpace(input, {.diagnostics = warnings.get()}));
    }
    warnings->issue();
    return Space{warnings, space};
}

Space readSpaceFile(const std::filesystem::path& path) {
    return readSpaceFrom(path);
}

Space readSpaceBytes(const py::bytes& input, const std::string& name) {
    std::string_view bytes = input;
    return readSpaceFrom(Source{asBytes(bytes), name});
}

// ---- Packages ----

// The installation handle behind varn.Packages, made only by open_packages. Its const operations may run on
// several threads at once, so every call releases the GIL and takes no lock of its own.
class Installation {
public:
    Installation(const std::string& game, const std::optional<std::string>& cache) {
        PackageOptions options;
        if (cache) {
            options.cacheFolder = *cache;
        }
        options.diagnostics = warnings_.get();
        {
            py::gil_scoped_release release;
            packages_ = std::make_unique<Packages>(game, options);
        }
        warnings_->issue();
    }

    // (path, size, package, loose, mtime) of a file; None for a folder or a missing path.
    py::object find(const std::string& path) const {
        std::optional<PackageFile> found;
        {
            py::gil_scoped_release release;
            found = packages_->find(path);
        }
        warnings_->issue();
        if (!found) {
            return py::none();
        }
        return py::make_tuple(text(found->path, "a packaged path", found->package), found->size,
                              pathText(found->package), pathText(found->loose),
                              found->mtime);
    }

    py::bytes read(const std::string& path) const {
        Bytes bytes;
        {
            py::gil_scoped_release release;
            bytes = packages_->read(path);
        }
        warnings_->issue();
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }

    void extract(const std::string& path, const std::filesystem::path& target) const {
        {
            py::gil_scoped_release release;
            packages_->extract(path, target);
        }
        warnings_->issue();
    }

    py::list walk(const std::string& folder, bool recursive) const {
        std::vector<PackageFile> files;
        {
            py::gil_scoped_release release;
            files = packages_->list(folder, recursive);
        }
        warnings_->issue();
        py::list paths;
        for (const PackageFile& file : files) {
            paths.append(text(file.path, "a packaged path", file.package));
        }
        return paths;
    }

    py::list problems() const {
        py::list out;
        for (const PackageProblem& problem : packages_->problems()) {
            out.append(py::make_tuple(pathText(problem.file), pathText(problem.message)));
        }
        return out;
    }

    InstallationHandle handle() const { return {packages_.get(), warnings_.get()}; }

private:
    std::shared_ptr<Warnings> warnings_ = std::make_shared<Warnings>();
    std::unique_ptr<Packages> packages_;
};

// ---- Files ----

py::bytes readWholeFile(const std::filesystem::path& path) {
    Bytes bytes;
    {
        py::gil_scoped_release release;
        bytes = readFile(path);
    }
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

InstallationHandle varn::python::installationOf(const py::handle& installation) {
    return installation.cast<const Installation&>().handle();
}

// The records of a varn.Model, for the bindings in the other files.
Primitive modelRecords(const py::handle& model) {
    return primitiveFrom(model);
}

py::dict recordsDict(Primitive&& model, const std::string& name) {
    ModelData data = assemble(std::move(model), name);
    return modelDict(data);
}

void bindImport(py::module_& m);  // bind_import.cpp

void bindMap(py::module_& m);

PYBIND11_MODULE(_varn, m) {
    m.doc() = "The compiled readers and writers under the varn package; use the varn package instead.";
    m.attr("version") = varn::version;
    registerErrors(m);

    m.def("read_file", &readWholeFile, "The bytes of a file (a missing one: varn.Error and FileNotFoundError).");

    m.def("read_model_files", &readModelFiles, "Reads a model from its primitives and visual files.");
    m.def("read_model_bytes", &readModelBytes, "Reads a model from its primitives and visual bytes.");
    m.def(
        "read_model_object",
        [](const std::filesystem::path& path) {
            Warnings warnings;
            std::optional<ModelObject> opened;
            {
                py::gil_scoped_release release;
                opened = openModelObject(path, &warnings);
            }
            const ModelObject& object = *opened;
            warnings.issue();
            py::list levels;
            for (std::size_t i = 0; i < object.levels.size(); ++i) {
                const ModelLevel& level = object.levels[i];
                const ModelFile& m = level.model;
                py::object files = py::none();
                try {
                    auto [primitives, visual] = object.filesOf(i);
                    files = py::make_tuple(pathText(primitives.string()), pathText(visual.string()));
                } catch (const Error&) {
                }
                py::object box = py::none();
                if (m.visibilityBox) {
                    box = py::make_tuple(py::tuple(py::cast((*m.visibilityBox)[0])),
                                         py::tuple(py::cast((*m.visibilityBox)[1])));
                }
                py::list names;
                for (const std::string& name : m.materialNames) {
                    names.append(text(name, "a material name", level.name));
                }
                py::dict d;
                d["name"] = pathText(level.name);
                d["visual"] = m.visual ? py::object(text(*m.visual, "the visual", level.name)) : py::none();
                d["nodeless"] = m.nodeless;
                d["parent"] = m.parent ? py::object(text(*m.parent, "the parent", level.name)) : py::none();
                d["extent"] = m.extent ? py::object(py::float_(*m.extent)) : py::none();
                d["visibility_box"] = box;
                d["material_names"] = py::tuple(names);
                d["casts_shadow"] = m.castsShadow ? py::object(py::bool_(*m.castsShadow)) : py::none();
                d["meta_data"] =
                    m.metaData ? py::object(text(toXmlText(*m.metaData), "the metaData", level.name)) : py::none();
                d["files"] = files;
                levels.append(d);
            }
            return levels;
        },
        "The levels of detail of a .model file: each level's fields and its primitives and visual files.");
    m.def(
        "find_visual_file", [](const std::string& primitives) { return findVisualFile(primitives); },
        "The visual beside a primitives file as it exists, in any letter case.");
    m.def(
        "obj_texts",
        [](const py::handle& model, const py::dict& options) {
            ObjOptions o = objOptions(options);
            Primitive records = primitiveFrom(model);
            OBJModelWriter::Texts texts;
            {
                py::gil_scoped_release release;
                texts = objTexts(records, o);
            }
            return py::make_tuple(text(texts.obj, "the OBJ text", "<model>"), text(texts.mtl, "the MTL text", "<model>"));
        },
        "The OBJ and MTL texts of a model.");
    m.def(
        "write_obj",
        [](const py::handle& model, const std::filesystem::path& path, const py::dict& options) {
            ObjOptions o = objOptions(options);
            Primitive records = primitiveFrom(model);
            py::gil_scoped_release release;
            return writeObj(records, path, o);
        },
        "Writes the OBJ file (and its MTL file) of a model.");
    m.def(
        "collada_text",
        [](const py::handle& model, const py::dict& options) {
            ColladaOptions o{writerOptions(options)};
            Primitive records = primitiveFrom(model);
            std::string document;
            {
                py::gil_scoped_release release;
                document = colladaText(records, o);
            }
            return text(document, "the COLLADA document", "<model>");
        },
        "The COLLADA document of a model.");
    m.def(
        "write_collada",
        [](const py::handle& model, const std::filesystem::path& path, const py::dict& options) {
            ColladaOptions o{writerOptions(options)};
            Primitive records = primitiveFrom(model);
            py::gil_scoped_release release;
            writeCollada(records, path, o);
        },
        "Writes the COLLADA document of a model.");

    m.def(
        "write_gltf",
        [](const py::handle& model, const std::filesystem::path& path, const py::dict& options) {
            GltfOptions o;
            o.writer = writerOptions(options);
            o.binary = options["binary"].cast<bool>();
            o.embedTextures = options["embed_textures"].cast<bool>();
            o.writer.textures.folder = options["texture_folder"].cast<std::filesystem::path>();
            Primitive records = primitiveFrom(model);
            py::gil_scoped_release release;
            return writeGltf(records, path, o);
        },
        "Writes the glTF (or GLB) of a model.");

    m.def("read_xml_file", &readXmlFile, "Reads a packed or plain XML file as element tuples.");
    m.def("read_xml_bytes", &readXmlBytes, "Reads packed or plain XML bytes as element tuples.");
    m.def("read_tree_file", &readTreeFile, "Reads a compiled tree file's objects.");
    m.def("read_tree_bytes", &readTreeBytes, "Reads a compiled tree's objects from its bytes.");

    py::class_<Space> space(m, "_Space");
    space.def_property_readonly("chunks", &Space::chunkNames)
        .def("has", &Space::has)
        .def("chunk", &Space::chunk)
        .def("json", &Space::json);
    refuseNew(space);
    m.def("read_space_file", &readSpaceFile, "Reads a space file's chunk table.");
    m.def("read_space_bytes", &readSpaceBytes, "Reads a space file's chunk table from its bytes.");

    py::class_<Installation> installation(m, "_Installation");
    installation.def("find", &Installation::find)
        .def("read", &Installation::read)
        .def("extract", &Installation::extract)
        .def("walk", &Installation::walk)
        .def("problems", &Installation::problems);
    refuseNew(installation);
    m.def(
        "open_packages",
        [](const std::string& game, const std::optional<std::string>& cache) {
            return std::make_unique<Installation>(game, cache);
        },
        "Opens a game installation's packages and loose files.");

    bindTextures(m);
    bindBack(m);
    bindMap(m);
    bindImport(m);
}
