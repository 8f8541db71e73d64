// The one unit that compiles tinygltf's implementation (with Debian's nlohmann JSON).
#define TINYGLTF_IMPLEMENTATION
#include "varn/model/detail/TinyGltf.hpp"
