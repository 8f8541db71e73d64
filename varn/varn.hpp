// varn: reads a game engine's asset files (packed XML, models, package archives, space files, compiled trees) and
// writes what other programs use (OBJ/MTL, COLLADA, XML text, JSON). Every reader treats its input as untrusted:
// bad bytes end in a varn::Error that says what and where, never a crash.
#pragma once

#include "varn/collada/ColladaModelWriter.hpp"
#include "varn/gltf/GltfModelWriter.hpp"
#include "varn/model/ModelReader.hpp"
#include "varn/model/ModelRecords.hpp"
#include "varn/model/ModelWriter.hpp"
#include "varn/package/PackageReader.hpp"
#include "varn/space/SpaceReader.hpp"
#include "varn/tree/TreesReader.hpp"
#include "varn/xml/XmlUnpacker.hpp"
#include "varn/core/ByteStream.hpp"
#include "varn/xml/Element.hpp"
#include "varn/core/Error.hpp"

namespace varn {

inline constexpr const char* version = "0.1.0";

}  // namespace varn
