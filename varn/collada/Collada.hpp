// The COLLADA family's front door: a model as a COLLADA document, in memory or written atomically.
#pragma once

#include "varn/collada/ColladaForms.hpp"
#include "varn/collada/ColladaWriter.hpp"
#include "varn/collada/Document.hpp"

#include <filesystem>
#include <string>

namespace varn {

struct ColladaOptions {
    WriterOptions writer;
};

// The COLLADA document of a model as text.
std::string colladaText(const Primitive& model, const ColladaOptions& options = {});
// Writes the COLLADA document atomically.
void writeCollada(const Primitive& model, const std::filesystem::path& dae, const ColladaOptions& options = {});

}  // namespace varn
