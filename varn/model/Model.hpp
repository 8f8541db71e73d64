// The model family's front door: a primitives file and its visual read into records or a view, and the model
// written as OBJ and MTL, each as a function of its input and an options struct. The records, the views, model
// objects, imports and the game's own formats come with it.
#pragma once

#include "varn/model/FaceCleaning.hpp"
#include "varn/model/GameModelWriter.hpp"
#include "varn/model/Import.hpp"
#include "varn/model/ModelFile.hpp"
#include "varn/model/ModelFootprint.hpp"
#include "varn/model/ModelForms.hpp"
#include "varn/model/ModelPaths.hpp"
#include "varn/model/ModelReader.hpp"
#include "varn/model/ModelRecords.hpp"
#include "varn/model/ModelView.hpp"
#include "varn/model/ModelWriter.hpp"
#include "varn/model/ModelWriterForms.hpp"
#include "varn/model/VertexTypes.hpp"

#include <filesystem>

namespace varn {

// ModelReadOptions (debug, diagnostics) sits beside ModelReader.

// The model made of a primitives file and its visual description.
Primitive readModel(const std::filesystem::path& primitives, const std::filesystem::path& visual,
                    const ModelReadOptions& options = {});
Primitive readModel(const Source& primitives, const Source& visual, const ModelReadOptions& options = {});

// The same model as a view: its vertices and indices stay in the primitives bytes (which must outlive it) and are
// decoded as they are written, so a large model costs little more than its file. The route the programs take.
ModelView readModelView(const Source& primitives, const Source& visual, const ModelReadOptions& options = {});

// The visual description beside a primitives file: "x.primitives" pairs with "x.visual", and
// "x.primitives_processed" with "x.visual_processed" (visualPathOf in varn/model/ModelPaths.hpp).
std::filesystem::path visualPathFor(const std::filesystem::path& primitives);

// The options of every writer, and those only OBJ takes: ObjOptions{.writer = {.normals = false}}.
struct ObjOptions {
    WriterOptions writer;
    // The name on the OBJ's "mtllib" line; empty: the material library's bare file name (it sits beside the OBJ).
    std::string materialLibrary;
    // Where the material library goes; empty: the OBJ's path with its extension replaced by ".mtl".
    std::filesystem::path materialFile;
};

// The OBJ and MTL texts of a model, uncompressed; the "mtllib" line names options.materialLibrary, or "model.mtl"
// when it is empty.
ObjTexts objTexts(const Primitive& model, const ObjOptions& options = {});
// Writes the OBJ file and, with options.material on, its MTL file, each atomically; returns both paths.
WrittenFiles writeObj(const Primitive& model, const std::filesystem::path& obj, const ObjOptions& options = {});

}  // namespace varn
