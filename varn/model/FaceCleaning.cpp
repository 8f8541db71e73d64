/*
 * Triangles that fail the corner and range test are removed from groups of records, whole
 * primitives or file views, and the number removed is returned. A record group is compacted in
 * place. In a view, a group with nothing to drop is left untouched, and another has its surviving
 * triangles written into a new buffer which the view then owns.
 */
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
            // The write position never passes the read position, so compacting in place overwrites
            // only indices already read.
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

namespace {

// The view's counterpart of the test above: three different corners, each in 0 to count - 1.
bool keeps(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t count) {
    return a >= 0 && a < count && b >= 0 && b < count && c >= 0 && c < count && a != b && b != c && a != c;
}

void putU32(std::byte* at, std::uint64_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
    }
}

}  // namespace

std::size_t cleanFaces(ModelView& model) {
    std::size_t dropped = 0;
    for (RenderSetView& set : model.renderSets) {
        for (GroupView& group : set.groups) {
            const IndexRun& run = group.indices;
            const auto count = static_cast<std::int64_t>(group.vertices.size());
            std::size_t whole = run.size() - run.size() % 3;
            // Counting first avoids an allocation for a group that keeps all its triangles, and
            // gives the new buffer its exact size.
            std::size_t bad = 0;
            for (std::size_t i = 0; i < whole; i += 3) {
                bad += keeps(run[i], run[i + 1], run[i + 2], count) ? 0 : 1;
            }
            if (bad == 0) {
                continue;
            }
            dropped += bad;
            // The kept triangles as the file stores them (each one's corners reversed, as IndexRun reads them),
            // as 32-bit values under the same base; the leftover indices where the same reading finds them.
            std::size_t kept = whole / 3 - bad;
            std::size_t left = run.size() - whole;
            // Leftovers take a full three slots because reversed reading fills a triangle from its
            // last slot. With 2 kept triangles and 1 leftover, the buffer has 9 slots and the
            // leftover goes to slot 8.
            auto made = std::make_shared<Bytes>((kept + (left != 0 ? 1 : 0)) * 3 * 4);
            std::byte* out = made->data();
            std::size_t k = 0;
            // Reading takes the base off, so it is added back before storing.
            auto raw = [&](std::int64_t relative) { return static_cast<std::uint64_t>(relative + run.base()); };
            for (std::size_t i = 0; i < whole; i += 3) {
                std::int64_t a = run[i];
                std::int64_t b = run[i + 1];
                std::int64_t c = run[i + 2];
                if (keeps(a, b, c, count)) {
                    putU32(out + (3 * k + 0) * 4, raw(c));
                    putU32(out + (3 * k + 1) * 4, raw(b));
                    putU32(out + (3 * k + 2) * 4, raw(a));
                    ++k;
                }
            }
            for (std::size_t t = 0; t < left; ++t) {
                putU32(out + (3 * kept + 2 - t) * 4, raw(run[whole + t]));
            }
            group.indices = IndexRun(ByteView(*made), 4, 0, kept * 3 + left, run.base());
            // The new IndexRun looks into these bytes, so the view has to hold them for as long as
            // the run is used.
            model.madeIndices.push_back(std::move(made));
        }
    }
    return dropped;
}

}  // namespace varn
