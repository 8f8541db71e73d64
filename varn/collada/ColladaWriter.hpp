// One decoded model as one COLLADA 1.4.1 document. Every primitive group becomes a geometry (positions, normals and
// texture coordinates, one indexed triangle list) instanced under the node "node0" of the visual scene "myscene";
// with `material` on, each group also gets a Phong effect, a material and its textures. Of the writer options only
// material, scale, up and the texture references act: normals and texture coordinates are always written, the
// document is never compressed. The document is complete and checked before the file is written atomically: a
// model with incomplete records (a vertex without normal, an index outside its group) ends in a varn::Error naming
// the group, and no file.
#pragma once

#include "varn/collada/Document.hpp"
#include "varn/model/ModelRecords.hpp"
#include "varn/model/ModelView.hpp"
#include "varn/model/ModelWriter.hpp"

#include <string>

namespace varn {

// The image "img_N", the surface "surface_N" made from it, the sampler "sampler_N" over that surface, and a
// reference to the sampler with the texture-coordinate set "UV".
struct ColladaTexture {
    collada::Image image;
    collada::SurfaceParam surface;
    collada::SamplerParam sampler;
    collada::TextureRef reference;
};

// The texture of path numbered by counter, which then goes up by one.
ColladaTexture colladaTexture(const std::string& path, long long& counter);

// The document of a model. Its textures are numbered from textureCounter, which runs on past them (a failed build
// leaves it as it was). Ids stay unique: those of geometries, sources, images, "node0" and "myscene" are always as
// named; a material or effect id made from a material name that is taken already (a second group with the same
// material name, a material without identifier named like its geometry) gets the first free suffix "-1", "-2", …,
// while names and material symbols keep the plain material name. Material names are made NCNames (collada::ncname).
collada::Document colladaDocument(const Primitive& model, const WriterOptions& options, long long& textureCounter);
collada::Document colladaDocument(const ModelView& model, const WriterOptions& options, long long& textureCounter);

// Writes that document atomically to dae; an Error names the file, and textureCounter is left as it was.
void writeColladaFile(const Primitive& model, const WriterOptions& options, const std::string& dae,
                      long long& textureCounter);
void writeColladaFile(const ModelView& model, const WriterOptions& options, const std::string& dae,
                      long long& textureCounter);

}  // namespace varn
