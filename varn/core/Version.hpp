// The version of varn, as the programs print it and export stamps record it.
#pragma once

namespace varn {

inline constexpr const char* version = "0.1.0";

}  // namespace varn
