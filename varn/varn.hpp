// varn: reads a game engine's asset files (packed XML, models, package archives, space files, compiled trees, DDS
// textures) and writes what other programs use (OBJ/MTL, COLLADA, glTF/GLB, XML text, JSON, PNG) and the game's
// own formats again. The one header a user includes: it reaches every installed header.
//
// Each family has a front door, varn/<family>/<Family>.hpp (Model, Xml, Space, ...), which this header includes:
// free functions that take their input (a path, or bytes in memory as a Source) and an options struct with named
// fields and defaults, and return a value. Every reader treats its input as untrusted:
// bad bytes end in a varn::Error that says what and where (and carries an ErrorKind to branch on), never a crash.
// Traces and warnings go to the Diagnostics sink of the options; outside it the library prints nothing.
// The reader and writer classes behind these functions stay available for callers who need their finer steps.
#pragma once

#include "varn/collada/Collada.hpp"
#include "varn/core/Core.hpp"
#include "varn/export/Export.hpp"
#include "varn/gltf/Gltf.hpp"
#include "varn/model/Model.hpp"
#include "varn/package/Package.hpp"
#include "varn/space/Space.hpp"
#include "varn/texture/Texture.hpp"
#include "varn/tree/Tree.hpp"
#include "varn/xml/Xml.hpp"
