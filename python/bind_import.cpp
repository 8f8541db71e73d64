// The way back into the game for the package: models made elsewhere into model records with their textures as DDS,
// DDS writing, the packing of tangent frames from float arrays, and package archives written.
#include "python/support.hpp"
#include "varn/core/File.hpp"
#include "varn/model/Import.hpp"
#include "varn/core/Error.hpp"
#include "varn/model/VertexTypes.hpp"
#include "varn/core/Error.hpp"
#include "varn/model/VertexTypes.hpp"
#include "varn/package/PackageWriter.hpp"
#include "varn/texture/DdsWriter.hpp"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

namespace py = pybind11;
using namespace varn;
using namespace varn::python;

py::dict recordsDict(Primitive&& model, const std::string& name);  // module.cpp

namespace {

namespace fs = std::filesystem;

using Floats = py::array_t<double, py::array::c_style | py::array::forcecast>;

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
    out["model"] = recordsDict(imported.model.toPrimitive(), name);
    return out;
}

py::bytes writeDds(const py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>& pixels,
                   const std::string& format, bool normalMap) {
    if (pixels.ndim() != 3 || pixels.shape(2) != 4) {
        throw py::value_error("pixels: a uint8 array of shape (height, width, 4)");
    }
    if (pixels.shape(0) > py::ssize_t(MAX_IMAGE_SIDE) || pixels.shape(1) > py::ssize_t(MAX_IMAGE_SIDE)) {
        throw Error(ErrorKind::limit, "an image wider or taller than " + std::to_string(MAX_IMAGE_SIDE) + " pixels");
    }
    Image image;
    image.height = static_cast<std::uint32_t>(pixels.shape(0));
    image.width = static_cast<std::uint32_t>(pixels.shape(1));
    image.rgba.assign(pixels.data(), pixels.data() + pixels.size());
    std::optional<DdsFormat> named = format.empty() ? std::optional<DdsFormat>() : ddsFormatNamed(format);
    if (!format.empty() && !named) {
        throw py::value_error("format: bc1, bc3, bc5 or bgra8, not '" + format + "'");
    }
    std::string out;
    {
        py::gil_scoped_release release;
        out = encodeDds(image, named.value_or(ddsFormatFor(image, normalMap)));
    }
    return py::bytes(out);
}

// Directions (N, 3) in the records' axes packed as the format packs its normals, tangents and binormals.
py::array_t<std::uint32_t> packDirectionArray(const Floats& directions, const std::string& format) {
    if (directions.ndim() != 2 || directions.shape(1) != 3) {
        throw py::value_error("directions: a float array of shape (N, 3)");
    }
    std::vector<std::uint32_t> out = varn::packDirections(
        std::span<const double>(directions.data(), 3 * static_cast<std::size_t>(directions.shape(0))), format);
    auto count = static_cast<py::ssize_t>(out.size());
    return adopt(std::move(out), {count});
}

}  // namespace

void bindImport(py::module_& m) {
    m.def("import_model", &importBinding, "A glTF, GLB or OBJ model as model records, its textures as DDS bytes.");
    m.def("write_dds", &writeDds, "The DDS file of RGBA pixels (height, width, 4) with its mip chain.");
    m.def("pack_directions", &packDirectionArray, "Directions (N, 3) packed as a vertex format packs them.");
    m.def(
        "create_package",
        [](const fs::path& folder, const fs::path& package, bool lowerCase) {
            Warnings warnings;
            {
                py::gil_scoped_release release;
                createPackage(folder, package, {.lowerCase = lowerCase, .diagnostics = &warnings});
            }
            warnings.issue();
        },
        "Writes a package archive of every file below a folder.");
    m.def(
        "add_to_package",
        [](const fs::path& package, const std::vector<fs::path>& paths, const fs::path& base, bool lowerCase) {
            Warnings warnings;
            std::vector<std::string> names;
            {
                py::gil_scoped_release release;
                names = addToPackage(package, paths, base, {.lowerCase = lowerCase, .diagnostics = &warnings});
            }
            warnings.issue();
            return names;
        },
        "Adds files to a package archive, named by their paths below base.");
}
