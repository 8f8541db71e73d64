// The geometry of a glTF output: what each group contributes (attributes, counts, bounds), checked before any
// byte is written, and the runs of the binary buffer, each attribute one tightly packed run streamed to a sink.
#pragma once

#include "varn/core/Axes.hpp"
#include "varn/model/ModelRecords.hpp"
#include "varn/model/ModelView.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <span>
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
    const PrimitiveGroup* group = nullptr;  // the group's records, or
    const GroupView* view = nullptr;        // the stored vertices and indices they are decoded from
    std::string name;  // set_R_group_G
    std::size_t vertexCount = 0;
    std::size_t triangleCount = 0;  // whole triangles kept
    bool wideIndices = false;       // 32-bit rather than 16-bit indices
    bool newPacking = false;        // tangents and binormals packed 8-8-8 rather than 11-11-10
    bool skinned = false;           // tangents and binormals stored mirrored, as skinned sets store them
    std::array<float, 3> min{};
    std::array<float, 3> max{};
    std::vector<Run> runs;  // attributes in the order of Attribute
    std::size_t indexOffset = 0;
    std::size_t indexBytes = 0;
    // Skinned groups: the highest bone index a vertex gives weight to (-1: none), and, once its render set is a
    // glTF skin, the joint of each bone index (JOINTS_0 and WEIGHTS_0 then replace _JOINTS_0 and _WEIGHTS_0).
    int maxBone = -1;
    std::vector<std::uint8_t> joints;

    bool hasMesh() const { return vertexCount > 0 && triangleCount > 0; }
    bool has(Attribute attribute) const;
};

struct GeometryOptions {
    bool normals = true;
    bool uv = true;
    bool cleanFaces = false;
    std::array<double, 3> scale{1.0, 1.0, 1.0};
    // From the records' axes (after the scale) to the output's: positions, normals, tangents and bounds.
    axes::AxisMap axes = axes::RECORD_TO_GLTF;
};

// Checks a group and lays out its runs from offset on (offset advances past them). An Error naming the group for
// a vertex without a field its group's first vertex has, a position or texture coordinate that is not a finite
// float, or (without cleanFaces) an index outside the group.
GroupGeometry planGroup(const PrimitiveGroup& group, std::string name, const GeometryOptions& options,
                        std::size_t& offset);
// The same for a group read as a view: its vertices are decoded a few at a time, into memory kept from group to
// group, when they are checked and again when they are written.
GroupGeometry planGroup(const GroupView& group, std::string name, const GeometryOptions& options,
                        std::size_t& offset);

// A sink that collects bytes into chunks of `chunk` bytes (at least MAX_CLAIM) before passing them on. The chunk
// is allocated once and never zero-filled: a model's groups share it.
class ChunkedSink {
public:
    static constexpr std::size_t MAX_CLAIM = 64;

    ChunkedSink(Sink out, std::size_t chunk)
        : out_(std::move(out)), buffer_(new char[std::max(chunk, MAX_CLAIM)]), size_(std::max(chunk, MAX_CLAIM)) {}
    // Room for n (at most MAX_CLAIM) bytes at the returned pointer; advance() with the end of what was written.
    char* claim(std::size_t n) {
        if (size_ - used_ < n) {
            flush();
        }
        return buffer_.get() + used_;
    }
    void advance(char* end) { used_ = static_cast<std::size_t>(end - buffer_.get()); }
    void put(std::string_view bytes) {
        if (bytes.empty()) {
            return;  // an empty view may hold no pointer at all, which memcpy must not see
        }
        if (bytes.size() <= size_ - used_) {
            std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
            used_ += bytes.size();
            return;
        }
        putSlow(bytes);
    }
    void flush();

private:
    void putSlow(std::string_view bytes);

    Sink out_;
    std::unique_ptr<char[]> buffer_;
    std::size_t size_ = 0;
    std::size_t used_ = 0;
};

// A vertex's bone influences as a glTF skin takes them: weights that are not above zero (the third, 1 minus the
// other two, when those pass 1) give none, a joint named twice takes the sum of its weights, joints without weight
// are 0, and the weights are divided by their sum. No weight at all gives the first bone the whole vertex. jointOf
// maps bone indices to joints (empty: each its own).
struct Influences {
    std::array<std::uint8_t, 4> joints{};
    std::array<float, 4> weights{};
};
Influences influences(const std::array<std::uint8_t, 3>& bones, const std::array<double, 3>& weights,
                      std::span<const std::uint8_t> jointOf);

// Streams the runs of a planned group to sink, in offset order, with their padding.
void writeGroup(const GroupGeometry& geometry, const GeometryOptions& options, ChunkedSink& sink);

// Streams every group's runs through one chunk of at most 1 MiB (no more than the bytes they make).
void writeGroups(std::span<const GroupGeometry> groups, const GeometryOptions& options, const Sink& sink);

}  // namespace varn::gltf::detail
