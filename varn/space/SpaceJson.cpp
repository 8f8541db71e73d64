/*
 * Turns parts of a space into JSON, choosing the decoder by name. A fixed table pairs each part's
 * key with its chunk name; the lookup accepts either spelling and returns an entry of that table,
 * and the writer uses the entry's key to pick the MapSpace accessor and the matching toJSON.
 */
#include "varn/space/SpaceJson.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/space/chunks/bwst.hpp"
#include "varn/space/chunks/wgsd.hpp"

#include <string>

namespace varn {

namespace {

constexpr SpacePart PARTS[] = {
    {"strings", "bwst"},   {"water", "bwwa"},    {"trees", "sptr"},  {"geometries", "bwsg"},
    {"materials", "bsma"}, {"matrices", "bsmi"}, {"models", "bsmo"}, {"decals", "wgsd"},
};

}  // namespace

std::span<const SpacePart> spaceParts() {
    return PARTS;
}

const SpacePart* findSpacePart(std::string_view name) {
    std::string wanted = asciiLower(name);
    for (const SpacePart& part : PARTS) {
        if (wanted == part.key || wanted == part.chunk) {
            return &part;
        }
    }
    return nullptr;
}

void writeSpacePart(JsonWriter& out, const MapSpace& space, const SpacePart& part, bool withVertices) {
    using namespace chunks;
    std::string_view key = part.key;
    // A part added to PARTS needs its own branch here, because the last else writes the decals for
    // whatever key is left.
    if (key == "strings") {
        bwst::toJSON(out, space.getStrings());
    } else if (key == "water") {
        bwwa::toJSON(out, space.getWater());
    } else if (key == "trees") {
        sptr::toJSON(out, space.getTrees());
    } else if (key == "geometries") {
        bwsg::toJSON(out, space.getStaticGeometries());
    } else if (key == "materials") {
        bsma::toJSON(out, space.getMaterials());
    } else if (key == "matrices") {
        bsmi::toJSON(out, space.getMatrices());
    } else if (key == "models") {
        // The accessor's flag has the opposite sense: true means no vertices.
        bsmo::toJSON(out, space.getModels(!withVertices));
    } else {
        wgsd::toJSON(out, space.getDecals());
    }
}

}  // namespace varn
