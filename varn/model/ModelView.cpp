#include "varn/model/ModelView.hpp"

#include "varn/core/Cursor.hpp"
#include "varn/model/detail/ModelDetail.hpp"

namespace varn {

// Stream entries are matched to vertices by position, so entry i belongs to vertex i of this run.
// An empty view leaves the field absent. i is not checked against either view.
void VertexRun::attachStreams(Vertex& v, std::size_t i) const {
    if (!uv2_.empty()) {
        const std::byte* e = uv2_.data() + i * 8;
        v.uv2 = {static_cast<double>(std::bit_cast<float>(Cursor::decode<std::uint32_t>(e))),
                 static_cast<double>(std::bit_cast<float>(Cursor::decode<std::uint32_t>(e + 4)))};
    }
    if (!colours_.empty()) {
        const std::byte* e = colours_.data() + i * 4;
        v.colour = {std::to_integer<std::uint8_t>(e[0]), std::to_integer<std::uint8_t>(e[1]),
                    std::to_integer<std::uint8_t>(e[2]), std::to_integer<std::uint8_t>(e[3])};
    }
}

Vertex VertexRun::operator[](std::size_t i) const {
    // decodeVertices appends to a vector, so even a single vertex goes through one; prefer
    // appendTo for many.
    std::vector<Vertex> one;
    one.reserve(1);
    decodeVertices(vertices_.data() + i * format_->SIZE, 1, *format_, one);
    attachStreams(one[0], i);
    return one[0];
}

void VertexRun::appendTo(std::vector<Vertex>& out) const {
    std::size_t count = size();
    // A default-made run has a null format, which the ranged overload would dereference.
    if (count == 0) {
        return;
    }
    // The reserve must come before the next call, which is given the address of the spare
    // capacity; a later reallocation would move the records elsewhere.
    out.reserve(out.size() + count);
    detail::adviseHugePages(out.data() + out.size(), count * sizeof(Vertex));
    appendTo(out, 0, count);
}

void VertexRun::appendTo(std::vector<Vertex>& out, std::size_t first, std::size_t count) const {
    // Records already in out stay untouched: the new ones start here, so out[start + i] is the
    // run's vertex first + i.
    std::size_t start = out.size();
    decodeVertices(vertices_.data() + first * format_->SIZE, count, *format_, out);
    if (uv2_.empty() && colours_.empty()) {
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        attachStreams(out[start + i], first + i);
    }
}

void VertexRun::decode(std::size_t first, std::size_t count, double* positions, double* normals, double* uvs) const {
    decodeAttributes(vertices_.data() + first * format_->SIZE, count, *format_, positions, normals, uvs);
}

void IndexRun::appendTo(std::vector<std::int64_t>& out) const {
    out.reserve(out.size() + count_);
    for (std::size_t k = 0; k < count_; ++k) {
        // Indexing applies the triangle reversal and takes off the base, so the group's vertices
        // are numbered from 0.
        out.push_back((*this)[k]);
    }
}

PrimitiveGroup GroupView::toGroup() const {
    PrimitiveGroup group;
    group.origin = origin;
    group.material = material;
    vertices.appendTo(group.vertices);
    indices.appendTo(group.indices);
    return group;
}

Primitive ModelView::toPrimitive() const {
    Primitive out;
    out.nodes = nodes;
    out.boundingBox = boundingBox;
    out.renderSets.reserve(renderSets.size());
    for (const RenderSetView& set : renderSets) {
        RenderSet made;
        made.nodes = set.nodes;
        made.vertexFormat = set.vertexFormat;
        made.streams = set.streams;
        made.treatAsWorldSpaceObject = set.treatAsWorldSpaceObject;
        made.groups.reserve(set.groups.size());
        for (const GroupView& group : set.groups) {
            made.groups.push_back(group.toGroup());
        }
        out.renderSets.push_back(std::move(made));
    }
    return out;
}

ModelCounts countModel(const ModelView& model) {
    ModelCounts counts;
    for (const RenderSetView& set : model.renderSets) {
        for (const GroupView& group : set.groups) {
            counts.vertices += group.vertices.size();
            // Integer division leaves out an incomplete last triangle.
            counts.triangles += group.indices.size() / 3;
        }
    }
    return counts;
}

ModelCounts countModel(const Primitive& model) {
    ModelCounts counts;
    for (const RenderSet& set : model.renderSets) {
        for (const PrimitiveGroup& group : set.groups) {
            counts.vertices += group.vertices.size();
            counts.triangles += group.indices.size() / 3;
        }
    }
    return counts;
}

}  // namespace varn
