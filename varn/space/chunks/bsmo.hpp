// The static models of a space: bounding boxes, names, placements and a tree of nodes whose leaves are primitive
// groups joined with their materials and, when asked, their vertices. Fails with a varn::Error on truncated
// tables, bad entry sizes, unknown ids, indexes or ranges past their tables, and ranges that repeat without end.
#pragma once

#include "varn/core/JsonWriter.hpp"
#include "varn/space/chunks/bsma.hpp"
#include "varn/space/chunks/bsmi.hpp"
#include "varn/space/chunks/bwsg.hpp"
#include "varn/space/chunks/utility.hpp"

#include <memory>
#include <optional>

namespace varn::chunks::bsmo {

struct BoundingBox {
    std::array<float, 3> min{};
    std::array<float, 3> max{};
    bool operator==(const BoundingBox&) const = default;
};

struct PrimitiveGroup {
    std::uint32_t int0 = 0;
    std::uint32_t int1 = 0;
    std::shared_ptr<const bsma::Material> material;  // the record of the material list, shared
    std::uint32_t group_index = 0;
    SharedText vertices;  // name of the vertex geometry
    SharedText indicies;  // name of the index geometry
    std::uint32_t int6 = 0;
    // The last vertex block of the vertex geometry, when known; groups of one geometry share one list, so that
    // many groups drawing from one vertex buffer do not copy it again and again.
    std::shared_ptr<const std::vector<bwsg::vertice>> data;
};

// A node's primitive groups; a group in several nodes is one record.
using Node = std::vector<std::shared_ptr<const PrimitiveGroup>>;

struct Model {
    BoundingBox bounding_box;
    std::optional<SharedText> name;  // absent when the string table lacks the id
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    std::optional<std::vector<Matrix>> matrices;     // absent when the model has no placements
    std::optional<BoundingBox> bounding_box_real;    // missing when the box table is shorter
    std::vector<std::shared_ptr<const Node>> nodes;  // a node in several models' ranges is one record
};

// Decodes the chunk's bytes. geometries may be empty (no group gets data). With debug on, traces every table and
// dumps the model list as "models.json" through the diagnostics.
std::vector<Model> decode(ByteView chunk, const StringMap& strings, const bsma::Materials& materials,
                          const bwsg::Geometries& geometries, const bsmi::MatricesByModel& matrices,
                          const DecodeOptions& options = {});
// The same from the stream's position; leaves the stream after the last table.
std::vector<Model> get(ByteStream& f, const StringMap& strings, const bsma::Materials& materials,
                       const bwsg::Geometries& geometries, const bsmi::MatricesByModel& matrices, int debug = 0,
                       Diagnostics* diagnostics = nullptr);

void toJSON(JsonWriter& out, const std::vector<Model>& models);

}  // namespace varn::chunks::bsmo
