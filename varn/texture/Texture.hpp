// The texture family's front door: DDS textures read into images and written back, PNG images made of them.
#pragma once

#include "varn/texture/Dds.hpp"
#include "varn/texture/DdsWriter.hpp"
#include "varn/texture/Image.hpp"
#include "varn/texture/Png.hpp"
