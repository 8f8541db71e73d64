// varn: reads a game engine's asset files (packed XML, models, package archives, space files, compiled trees, DDS
// textures) and writes what other programs use (OBJ/MTL, COLLADA, glTF/GLB, XML text, JSON, PNG) and the game's
// own formats again. The one header a user includes: it reaches every installed header.
//
// The front door is a set of free functions: each takes its input (a path, or bytes in memory as a Source) and an
// options struct with named fields and defaults, and returns a value. Every reader treats its input as untrusted:
// bad bytes end in a varn::Error that says what and where (and carries an ErrorKind to branch on), never a crash.
// Traces and warnings go to the Diagnostics sink of the options; outside it the library prints nothing.
// The reader and writer classes behind these functions stay available for callers who need their finer steps.
#pragma once

#include "varn/collada/ColladaModelWriter.hpp"
#include "varn/core/Ascii.hpp"
#include "varn/core/Axes.hpp"
#include "varn/core/ByteStream.hpp"
#include "varn/core/Bytes.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/FileLookup.hpp"
#include "varn/core/MemoryBudget.hpp"
#include "varn/core/Number.hpp"
#include "varn/core/OutputFolder.hpp"
#include "varn/core/Platform.hpp"
#include "varn/core/Utf8.hpp"
#include "varn/core/XmlWriter.hpp"
#include "varn/export/Export.hpp"
#include "varn/export/ModelOutput.hpp"
#include "varn/export/TextureCopies.hpp"
#include "varn/gltf/GltfModelWriter.hpp"
#include "varn/gltf/MapScene.hpp"
#include "varn/model/FaceCleaning.hpp"
#include "varn/model/GameModelWriter.hpp"
#include "varn/model/Import.hpp"
#include "varn/model/ModelFile.hpp"
#include "varn/model/ModelFootprint.hpp"
#include "varn/model/ModelPaths.hpp"
#include "varn/model/ModelReader.hpp"
#include "varn/model/ModelRecords.hpp"
#include "varn/model/ModelWriter.hpp"
#include "varn/package/PackageReader.hpp"
#include "varn/package/PackageWriter.hpp"
#include "varn/package/Packages.hpp"
#include "varn/package/ResourcePath.hpp"
#include "varn/space/SpaceJson.hpp"
#include "varn/space/chunks/bwss.hpp"
#include "varn/space/chunks/bwst.hpp"
#include "varn/space/chunks/table.hpp"
#include "varn/space/SpaceReader.hpp"
#include "varn/texture/Dds.hpp"
#include "varn/texture/DdsWriter.hpp"
#include "varn/texture/Png.hpp"
#include "varn/tree/TreesReader.hpp"
#include "varn/xml/Element.hpp"
#include "varn/xml/XmlPacker.hpp"
#include "varn/xml/XmlUnpacker.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

inline constexpr const char* version = "0.1.0";

// Bytes in memory and the name messages give them (a file path, an archive entry). The bytes stay the caller's
// and must outlive the call; nothing returned points into them.
struct Source {
    ByteView bytes;
    std::string name;
};

// ---- Models ----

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
OBJModelWriter::Texts objTexts(const Primitive& model, const ObjOptions& options = {});
// Writes the OBJ file and, with options.material on, its MTL file, each atomically; returns both paths.
WrittenFiles writeObj(const Primitive& model, const std::filesystem::path& obj, const ObjOptions& options = {});

struct ColladaOptions {
    WriterOptions writer;
};

// The COLLADA document of a model as text.
std::string colladaText(const Primitive& model, const ColladaOptions& options = {});
// Writes the COLLADA document atomically.
void writeCollada(const Primitive& model, const std::filesystem::path& dae, const ColladaOptions& options = {});

// ---- Models in any output format ----

// ModelFormat, ModelOptions, writeModel (the files written and the faces dropped) and modelBytes (the same in
// memory) sit in varn/export/ModelOutput.hpp; the export of a whole installation, exportInstallation with its
// options, events and report, in varn/export/Export.hpp.

// ---- Packed and plain XML ----

// XmlOptions (the budget, a diagnostics sink) sits beside the readers in varn/xml/XmlUnpacker.hpp.

// The element tree of packed or plain XML in memory. (readXml(path) reads a file.)
Element readXml(const Source& input, const XmlOptions& options = {});

// The way back, packXml(root, options) and writePackedXml(root, path, options), sits in varn/xml/XmlPacker.hpp:
// typed values only where they unpack to the very same text, and an Error for what the packed form cannot hold.

// ---- Compiled trees ----

// The tree of a compiled tree file's bytes. (readTree(path) reads a file.)
Tree readTree(const Source& input);

// ---- Space files ----

struct SpaceOptions {
    int debug = 0;                       // 0 off, 1 trace lines, 2 also every chunk-table entry
    Diagnostics* diagnostics = nullptr;  // null: Diagnostics::standard()
};

// A space file's chunks, decoded on demand by the accessors of MapSpace.
MapSpace readSpace(const std::filesystem::path& path, const SpaceOptions& options = {});
MapSpace readSpace(const Source& input, const SpaceOptions& options = {});

}  // namespace varn
