// The geometry of a glTF output: what each group contributes (attributes, counts, bounds), checked before any
// byte is written, and the runs of the binary buffer, each attribute one tightly packed run streamed to a sink.
#pragma once

#include "varn/model/ModelRecords.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::gltf::detail {

// Receives the buffer in bounded pieces.
using Sink = std::function<void(std::string_view bytes)>;

enum class Attribute { Position, Normal, Tangent, Uv, Uv2, Colour, Joints, Weights };

// One run of the buffer: an accessor over its own buffer view.
struct Run {
    Attribute attribute{};
    std::size_t offset = 0;  // in the buffer, a multiple of 4
    std::size_t bytes = 0;   // without the padding to the next multiple of 4
};

struct GroupGeometry {
    const PrimitiveGroup* group = nullptr;
    std::string name;  // set_R_group_G
    std::size_t vertexCount = 0;
    std::size_t triangleCount = 0;  // whole triangles kept
    bool wideIndices = false;       // 32-bit rather than 16-bit indices
    bool newPacking = false;        // tangents and binormals packed 8-8-8 rather than 11-11-10
    std::array<float, 3> min{};
    std::array<float, 3> max{};
    std::vector<Run> runs;  // attributes in the order of Attribute
    std::size_t indexOffset = 0;
    std::size_t indexBytes = 0;

    bool hasMesh() const { return vertexCount > 0 && triangleCount > 0; }
    bool has(Attribute attribute) const;
};

struct GeometryOptions {
    bool normals = true;
    bool uv = true;
    bool cleanFaces = false;
    std::array<double, 3> scale{1.0, 1.0, 1.0};
};

// Checks a group and lays out its runs from offset on (offset advances past them). An Error naming the group for
// a vertex without a field its group's first vertex has, a position or texture coordinate that is not a finite
// float, or (without cleanFaces) an index outside the group.
GroupGeometry planGroup(const PrimitiveGroup& group, std::string name, const GeometryOptions& options,
                        std::size_t& offset);

// Streams the runs of a planned group to sink, in offset order, with their padding.
void writeGroup(const GroupGeometry& geometry, const GeometryOptions& options, const Sink& sink);

// A sink that collects bytes into chunks of `chunk` bytes before passing them on.
class ChunkedSink {
public:
    ChunkedSink(Sink out, std::size_t chunk) : out_(std::move(out)), buffer_(chunk) {}
    void put(std::string_view bytes) {
        if (bytes.size() <= buffer_.size() - used_) {
            std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
            used_ += bytes.size();
            return;
        }
        putSlow(bytes);
    }
    void flush();

private:
    void putSlow(std::string_view bytes);

    Sink out_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

}  // namespace varn::gltf::detail
