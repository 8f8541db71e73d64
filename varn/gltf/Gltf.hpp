// The glTF family's front door: one model as glTF or GLB (GltfModelWriter.hpp), a space or a compiled tree as
// one glTF scene (MapScene.hpp).
#pragma once

#include "varn/gltf/GltfModelWriter.hpp"
#include "varn/gltf/MapScene.hpp"
