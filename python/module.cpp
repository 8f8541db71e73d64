// The compiled half of the Python package: the front door's readers and writers, with geometry handed over as
// NumPy arrays built in one pass. Every read and write runs with the GIL released on C++ values; Python objects are
// made only after it is taken back. varn::Error becomes varn.Error with message, file, offset and kind.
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

void bindBack(py::module_& m);  // bind_back.cpp

namespace {

PyObject* errorType = nullptr;

// A NumPy array that owns a vector's storage: no copy, and the vector dies with the array.
template <typename T>
py::array_t<T> adopt(std::vector<T>&& values, std::vector<py::ssize_t> shape) {
    auto* owned = new std::vector<T>(std::move(values));
    py::capsule free(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(shape, owned->data(), free);
}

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

struct ModelData {
    std::shared_ptr<Primitive> model;
    std::vector<std::vector<GroupArrays>> arrays;  // per render set, per group
};

ModelData assemble(Primitive&& model) {
    ModelData data;
    for (const RenderSet& set : model.renderSets) {
        std::vector<GroupArrays>& groups = data.arrays.emplace_back();
        for (const PrimitiveGroup& group : set.groups) {
            groups.push_back(buildArrays(group));
        }
    }
    data.model = std::make_shared<Primitive>(std::move(model));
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

py::object optionalText(const std::optional<std::string>& text) {
    return text ? py::object(py::str(*text)) : py::object(py::none());
}

py::object optionalText(const XmlText& text) {
    return text ? py::object(py::str(text.view().data(), text.view().size())) : py::object(py::none());
}

py::dict materialDict(const Material& m) {
    py::dict d;
    d["fx"] = optionalText(m.fx);
    d["collision_flags"] = optionalText(m.collisionFlags);
    d["material_kind"] = optionalText(m.materialKind);
    d["identifier"] = optionalText(m.identifier);
    d["diffuse_map"] = optionalText(m.diffuseMap);
    d["diffuse_map2"] = optionalText(m.diffuseMap2);
    d["double_sided"] = m.doubleSided ? py::object(py::bool_(*m.doubleSided != 0)) : py::object(py::none());
    d["specular_map"] = optionalText(m.specularMap);
    d["alpha_reference"] = m.alphaReference ? py::object(py::int_(*m.alphaReference)) : py::object(py::none());
    d["normal_map"] = optionalText(m.normalMap);
    return d;
}

py::dict sceneNode(const SceneNode& node) {
    py::dict children;
    for (const auto& [name, child] : node.children) {
        children[py::str(name)] = sceneNode(child);
    }
    py::dict d;
    d["transform"] = node.transform;
    d["children"] = children;
    return d;
}

// The model as plain Python values for the package's dataclasses, plus the C++ model for the writers.
py::dict modelDict(ModelData& data) {
    const Primitive& model = *data.model;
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
            d["material"] = materialDict(group.material);
            d["vertex_count"] = a.count;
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
            d["indices"] = adopt(std::move(a.indices), {static_cast<py::ssize_t>(group.indices.size())});
            groups.append(d);
        }
        py::list nodes;
        for (const std::optional<std::string>& node : set.nodes) {
            nodes.append(optionalText(node));
        }
        py::dict d;
        d["nodes"] = nodes;
        d["groups"] = groups;
        sets.append(d);
    }
    py::dict nodes;
    for (const auto& [name, node] : model.nodes) {
        nodes[py::str(name)] = sceneNode(node);
    }
    py::dict d;
    d["render_sets"] = sets;
    d["nodes"] = nodes;
    d["bounding_box"] = py::make_tuple(model.boundingBox[0], model.boundingBox[1]);
    d["handle"] = py::cast(data.model);
    return d;
}

py::dict readModelFiles(const std::filesystem::path& primitives, const std::filesystem::path& visual) {
    ModelData data;
    {
        py::gil_scoped_release release;
        data = assemble(readModel(primitives, visual));
    }
    return modelDict(data);
}

py::dict readModelBytes(const py::bytes& primitives, const std::string& primitivesName, const py::bytes& visual,
                        const std::string& visualName) {
    // bytes are immutable and held by the caller's frame, so their storage stays put while the GIL is released.
    std::string_view p = primitives;
    std::string_view v = visual;
    ModelData data;
    {
        py::gil_scoped_release release;
        data = assemble(readModel(Source{asBytes(p), primitivesName}, Source{asBytes(v), visualName}));
    }
    return modelDict(data);
}

template <typename Options>
Options writerOptions(const py::dict& o) {
    Options options;
    options.material = o["material"].cast<bool>();
    options.normals = o["normals"].cast<bool>();
    options.uv = o["uv"].cast<bool>();
    options.textureBase = o["texture_base"].cast<std::string>();
    options.compress = o["compress"].cast<bool>();
    options.scale = o["scale"].cast<std::optional<std::array<double, 3>>>();
    options.cleanFaces = o["clean_faces"].cast<bool>();
    return options;
}

ObjOptions objOptions(const py::dict& o) {
    ObjOptions options = writerOptions<ObjOptions>(o);
    options.materialLibrary = o["material_library"].cast<std::string>();
    options.materialFile = o["material_file"].cast<std::filesystem::path>();
    return options;
}

// ---- Element trees ----

// (tag, text, attributes, tail, children): the package builds its Element objects from these tuples.
py::tuple elementTuple(const Element& e) {
    py::list attributes;
    for (const Attribute& a : e.attributes()) {
        attributes.append(py::make_tuple(a.name, a.value));
    }
    py::list children;
    for (const Element& child : e.children) {
        children.append(elementTuple(child));
    }
    return py::make_tuple(std::string(e.tag.view()), optionalText(e.text), attributes, optionalText(e.tail()),
                          children);
}

py::tuple readXmlBytes(const py::bytes& input, const std::string& name) {
    std::string_view bytes = input;
    Element root;
    {
        py::gil_scoped_release release;
        root = readXml(Source{asBytes(bytes), name});
    }
    return elementTuple(root);
}

py::tuple readXmlFile(const std::filesystem::path& path) {
    Element root;
    {
        py::gil_scoped_release release;
        Bytes bytes = readFile(path);
        root = readXml(Source{bytes, path.string()});
    }
    return elementTuple(root);
}

// ---- Compiled trees ----

py::list treeObjects(Tree& tree) {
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
        d["name"] = object.name;
        d["positions"] = adopt(std::move(positions), {rows, 3});
        d["normals"] = adopt(std::move(normals), {rows, 3});
        d["uvs"] = adopt(std::move(uvs), {rows, 2});
        d["widths"] = leaves ? py::object(adopt(std::move(widths), {rows})) : py::object(py::none());
        d["heights"] = leaves ? py::object(adopt(std::move(heights), {rows})) : py::object(py::none());
        d["vn"] = leaves ? py::object(adopt(std::move(vn), {rows})) : py::object(py::none());
        d["indices"] = lods;
        d["indices_format"] = object.indicesFormat;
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
    return treeObjects(tree);
}

py::list readTreeBytes(const py::bytes& input, const std::string& name) {
    std::string_view bytes = input;
    Tree tree;
    {
        py::gil_scoped_release release;
        tree = readTree(Source{asBytes(bytes), name});
    }
    return treeObjects(tree);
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

struct Space {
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
        py::gil_scoped_release release;
        return spaceJson(*held, key, withVertices);
    }
};

Space readSpaceFile(const std::filesystem::path& path) {
    py::gil_scoped_release release;
    return Space{std::make_shared<const MapSpace>(readSpace(path))};
}

Space readSpaceBytes(const py::bytes& input, const std::string& name) {
    std::string_view bytes = input;
    py::gil_scoped_release release;
    return Space{std::make_shared<const MapSpace>(readSpace(Source{asBytes(bytes), name}))};
}

// ---- Packages ----

// The installation handle behind varn.Packages. Its const operations may run on several threads at once, so
// every call releases the GIL and takes no lock of its own.
class Installation {
public:
    Installation(const std::string& game, const std::optional<std::string>& cache) {
        PackageOptions options;
        if (cache) {
            options.cacheFolder = *cache;
        }
        py::gil_scoped_release release;
        packages_ = std::make_unique<Packages>(game, options);
    }

    // (path, size, package, loose, mtime) of a file; None for a folder or a missing path.
    std::optional<std::tuple<std::string, std::uint64_t, std::string, std::string, std::int64_t>> find(
        const std::string& path) const {
        std::optional<PackageFile> found;
        {
            py::gil_scoped_release release;
            found = packages_->find(path);
        }
        if (!found) {
            return std::nullopt;
        }
        return std::tuple{found->path, found->size, found->package, found->loose, found->mtime};
    }

    py::bytes read(const std::string& path) const {
        Bytes bytes;
        {
            py::gil_scoped_release release;
            bytes = packages_->read(path);
        }
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }

    void extract(const std::string& path, const std::filesystem::path& target) const {
        py::gil_scoped_release release;
        packages_->extract(path, target);
    }

    std::vector<std::string> walk(const std::string& folder, bool recursive) const {
        py::gil_scoped_release release;
        std::vector<std::string> paths;
        for (PackageFile& file : packages_->list(folder, recursive)) {
            paths.push_back(std::move(file.path));
        }
        return paths;
    }

    std::vector<std::pair<std::string, std::string>> problems() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const PackageProblem& problem : packages_->problems()) {
            out.emplace_back(problem.file, problem.message);
        }
        return out;
    }

private:
    std::unique_ptr<Packages> packages_;
};

// ---- Errors ----

void raise(const Error& e) {
    py::object type = py::reinterpret_borrow<py::object>(errorType);
    py::object error = type(py::str(e.what()));
    error.attr("message") = e.message();
    error.attr("file") = e.file();
    error.attr("offset") = e.offset() ? py::object(py::int_(*e.offset())) : py::object(py::none());
    error.attr("kind") = toString(e.kind());
    PyErr_SetObject(errorType, error.ptr());
}

}  // namespace

void bindMap(py::module_& m);

PYBIND11_MODULE(_varn, m) {
    m.doc() = "The compiled readers and writers under the varn package; use the varn package instead.";
    m.attr("version") = varn::version;

    errorType = PyErr_NewExceptionWithDoc(
        "varn.Error",
        "A file that varn cannot read or write: message, file, offset (absolute in that file, or None) and kind "
        "('invalid', 'truncated', 'unsupported', 'io' or 'limit').",
        PyExc_Exception, nullptr);
    m.add_object("Error", py::handle(errorType));
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const Error& e) {
            raise(e);
        }
    });

    py::class_<Primitive, std::shared_ptr<Primitive>>(m, "_Primitive");

    m.def("read_model_files", &readModelFiles, "Reads a model from its primitives and visual files.");
    m.def("read_model_bytes", &readModelBytes, "Reads a model from its primitives and visual bytes.");
    m.def(
        "obj_texts",
        [](const std::shared_ptr<Primitive>& model, const py::dict& options) {
            ObjOptions o = objOptions(options);
            OBJModelWriter::Texts texts;
            {
                py::gil_scoped_release release;
                texts = objTexts(*model, o);
            }
            return py::make_tuple(py::str(texts.obj), py::str(texts.mtl));
        },
        "The OBJ and MTL texts of a model.");
    m.def(
        "write_obj",
        [](const std::shared_ptr<Primitive>& model, const std::filesystem::path& path, const py::dict& options) {
            ObjOptions o = objOptions(options);
            py::gil_scoped_release release;
            return writeObj(*model, path, o);
        },
        "Writes the OBJ file (and its MTL file) of a model.");
    m.def(
        "collada_text",
        [](const std::shared_ptr<Primitive>& model, const py::dict& options) {
            ColladaOptions o = writerOptions<ColladaOptions>(options);
            std::string text;
            {
                py::gil_scoped_release release;
                text = colladaText(*model, o);
            }
            return py::str(text);
        },
        "The COLLADA document of a model.");
    m.def(
        "write_collada",
        [](const std::shared_ptr<Primitive>& model, const std::filesystem::path& path, const py::dict& options) {
            ColladaOptions o = writerOptions<ColladaOptions>(options);
            py::gil_scoped_release release;
            writeCollada(*model, path, o);
        },
        "Writes the COLLADA document of a model.");

    m.def(
        "write_gltf",
        [](const std::shared_ptr<Primitive>& model, const std::filesystem::path& path, const py::dict& options) {
            GltfOptions o = writerOptions<GltfOptions>(options);
            o.binary = options["binary"].cast<bool>();
            o.embedTextures = options["embed_textures"].cast<bool>();
            o.textureFolder = options["texture_folder"].cast<std::filesystem::path>();
            py::gil_scoped_release release;
            return writeGltf(*model, path, o);
        },
        "Writes the glTF (or GLB) of a model.");

    m.def("read_xml_file", &readXmlFile, "Reads a packed or plain XML file as element tuples.");
    m.def("read_xml_bytes", &readXmlBytes, "Reads packed or plain XML bytes as element tuples.");
    m.def("read_tree_file", &readTreeFile, "Reads a compiled tree file's objects.");
    m.def("read_tree_bytes", &readTreeBytes, "Reads a compiled tree's objects from its bytes.");

    py::class_<Space>(m, "_Space")
        .def_property_readonly("chunks", &Space::chunkNames)
        .def("has", &Space::has)
        .def("chunk", &Space::chunk)
        .def("json", &Space::json);
    m.def("read_space_file", &readSpaceFile, "Reads a space file's chunk table.");
    m.def("read_space_bytes", &readSpaceBytes, "Reads a space file's chunk table from its bytes.");

    py::class_<Installation>(m, "_Installation")
        .def(py::init<const std::string&, const std::optional<std::string>&>())
        .def("find", &Installation::find)
        .def("read", &Installation::read)
        .def("extract", &Installation::extract)
        .def("walk", &Installation::walk)
        .def("problems", &Installation::problems);
    bindBack(m);
    bindMap(m);
}
