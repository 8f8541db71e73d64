// Models: read from their files or bytes (a .model file's levels too), and written as OBJ, COLLADA and glTF from
// what the varn.Model holds when the writer is called.
#include "python/bindings.hpp"
#include "python/model_values.hpp"
#include "python/support.hpp"
#include "varn/varn.hpp"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace varn::python {

namespace {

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

ObjOptions objOptions(const py::dict& o) {
    ObjOptions options;
    options.writer = writerOptions(o);
    options.materialLibrary = o["material_library"].cast<std::string>();
    options.materialFile = o["material_file"].cast<std::filesystem::path>();
    return options;
}

}  // namespace

void bindModels(py::module_& m) {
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
            Primitive records = modelRecords(model);
            OBJModelWriter::Texts texts;
            {
                py::gil_scoped_release release;
                texts = objTexts(records, o);
            }
            return py::make_tuple(text(texts.obj, "the OBJ text", "<model>"),
                                  text(texts.mtl, "the MTL text", "<model>"));
        },
        "The OBJ and MTL texts of a model.");
    m.def(
        "write_obj",
        [](const py::handle& model, const std::filesystem::path& path, const py::dict& options) {
            ObjOptions o = objOptions(options);
            Primitive records = modelRecords(model);
            py::gil_scoped_release release;
            return writeObj(records, path, o);
        },
        "Writes the OBJ file (and its MTL file) of a model.");
    m.def(
        "collada_text",
        [](const py::handle& model, const py::dict& options) {
            ColladaOptions o{writerOptions(options)};
            Primitive records = modelRecords(model);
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
            Primitive records = modelRecords(model);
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
            Warnings warnings;
            o.diagnostics = &warnings;
            Primitive records = modelRecords(model);
            WrittenFiles written;
            {
                py::gil_scoped_release release;
                written = writeGltf(records, path, o);
            }
            warnings.issue();
            return written;
        },
        "Writes the glTF (or GLB) of a model.");
}

}  // namespace varn::python
