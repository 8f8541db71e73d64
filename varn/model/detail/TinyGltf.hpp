// tinygltf as varn builds it: no image decoding or writing (images are referred to, never decoded), no external
// images read; every file that includes tiny_gltf.h includes it through here so the declarations agree.
#pragma once

#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>
