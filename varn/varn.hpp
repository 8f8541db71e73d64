// varn: reads a game engine's asset files (packed XML, models, package archives, space files, compiled trees, DDS
// textures) and writes what other programs use (OBJ/MTL, COLLADA, XML text, JSON, PNG). Every reader treats its
// input as untrusted: bad bytes end in a varn::Error that says what and where, never a crash.
#pragma once

#include "varn/ColladaModelWriter.hpp"
#include "varn/ModelReader.hpp"
#include "varn/ModelRecords.hpp"
#include "varn/ModelWriter.hpp"
#include "varn/PackageReader.hpp"
#include "varn/SpaceReader.hpp"
#include "varn/TreesReader.hpp"
#include "varn/XmlUnpacker.hpp"
#include "varn/core/ByteStream.hpp"
#include "varn/core/Element.hpp"
#include "varn/core/Error.hpp"
#include "varn/texture/Dds.hpp"
#include "varn/texture/Png.hpp"

namespace varn {

inline constexpr const char* version = "0.1.0";

}  // namespace varn
