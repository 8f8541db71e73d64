#include "varn/model/FaceCleaning.hpp"

namespace varn {

std::size_t cleanFaces(PrimitiveGroup& group) {
    std::vector<std::int64_t>& indices = group.indices;
    const auto count = static_cast<std::int64_t>(group.vertices.size());
    auto inside = [count](std::int64_t index) { return index >= 0 && index < count; };
    std::size_t whole = indices.size() - indices.size() % 3;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < whole; i += 3) {
        std::int64_t a = indices[i];
        std::int64_t b = indices[i + 1];
        std::int64_t c = indices[i + 2];
        if (inside(a) && inside(b) && inside(c) && a != b && b != c && a != c) {
            indices[kept++] = a;
            indices[kept++] = b;
            indices[kept++] = c;
        }
    }
    std::size_t dropped = (whole - kept) / 3;
    // The leftover indices move down behind the kept triangles.
    for (std::size_t i = whole; i < indices.size(); ++i) {
        indices[kept++] = indices[i];
    }
    indices.resize(kept);
    return dropped;
}

std::size_t cleanFaces(Primitive& primitive) {
    std::size_t dropped = 0;
    for (RenderSet& set : primitive.renderSets) {
        for (PrimitiveGroup& group : set.groups) {
            dropped += cleanFaces(group);
        }
    }
    return dropped;
}

}  // namespace varn
