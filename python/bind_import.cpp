// Models made elsewhere (glTF, GLB, OBJ) brought in as model records, with their textures as DDS bytes.
#include "python/bindings.hpp"
#include "python/model_values.hpp"
#include "python/support.hpp"
#include "varn/varn.hpp"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varn::python {

namespace {

namespace fs = std::filesystem;

py::dict importBinding(const py::object& input, bool isBytes, const std::string& name, const py::dict& o) {
    ImportOptions options;
    options.format = o["format"].cast<std::string>();
    options.textureRoot = o["texture_root"].cast<std::string>();
    if (!o["fx"].is_none()) {
        options.fx = o["fx"].cast<std::string>();
    }
    std::string up = o["up"].cast<std::string>();
    if (!up.empty()) {
        options.up = axes::parseUp(up);
        if (!options.up) {
            throw py::value_error("up: \"y\" or \"z\", not '" + up + "'");
        }
    }
    options.root = o["root"].cast<fs::path>();
    fs::path folder = o["folder"].cast<fs::path>();
    std::optional<ImportTemplate> like;
    std::string likeBytes;
    std::string likeName = o["like_name"].cast<std::string>();
    if (!o["like"].is_none()) {
        likeBytes = o["like"].cast<std::string>();
    }
    std::string bytes = isBytes ? input.cast<std::string>() : std::string();
    fs::path path = isBytes ? fs::path() : input.cast<fs::path>();
    Warnings warnings;
    options.diagnostics = &warnings;
    ImportedModel imported;
    std::vector<std::optional<std::string>> dds;
    ModelData model;
    {
        py::gil_scoped_release release;
        if (!likeName.empty()) {
            like = readImportTemplate(asBytes(likeBytes), likeName);
            options.like = &*like;
        }
        imported = isBytes ? varn::importModel(asBytes(bytes), name, options, folder) : varn::importModel(path, options);
        for (const ImportedTexture& texture : imported.textures) {
            dds.push_back(importedTextureDds(texture, warnings, name));
        }
        model = assemble(imported.model.toPrimitive(), name);
    }
    warnings.issue();
    py::list textures;
    for (std::size_t i = 0; i < imported.textures.size(); ++i) {
        const ImportedTexture& t = imported.textures[i];
        py::dict d;
        d["label"] = text(t.label, "an image's name", name);
        d["reference"] = text(t.reference, "a texture path", name);
        d["name"] = text(t.name, "a texture's file name", name);
        d["normal_map"] = t.normalMap;
        d["dds"] = dds[i] ? py::object(py::bytes(*dds[i])) : py::object(py::none());
        textures.append(d);
    }
    py::dict out;
    out["formats"] = imported.formats;
    out["textures"] = textures;
    out["model"] = modelDict(model);
    return out;
}

}  // namespace

void bindImport(py::module_& m) {
    m.def("import_model", &importBinding, "A glTF, GLB or OBJ model as model records, its textures as DDS bytes.");
}

}  // namespace varn::python
