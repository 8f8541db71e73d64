#include "varn/model/GameModelWriter.hpp"
#include "varn/core/Platform.hpp"

#include "varn/core/Diagnostics.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Number.hpp"
#include "varn/core/detail/HugePages.hpp"
#include "varn/model/ModelReader.hpp"
#include "varn/model/ModelView.hpp"
#include "varn/model/VertexTypes.hpp"
#include "varn/model/detail/ImportDetail.hpp"
#include "varn/xml/XmlPacker.hpp"
#include "varn/xml/XmlUnpacker.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

namespace varn {

namespace {

constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

// A real the game stores as an f32: NaN, an infinity or a value past the largest f32 (1e308 becomes one) is
// refused, naming what and where, rather than written into the game's files.
template <typename What>
float f32(double v, const What& what) {
    if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max()) {
        throw Error(ErrorKind::invalid, fmt::format("{} {} is not a finite 32-bit number", what(), v));
    }
    return static_cast<float>(v);
}

void pad4(std::string& out) {
    while (out.size() % 4 != 0) {
        out += '\0';
    }
}

// A 64-byte name field: the text and NUL bytes after it (a text of exactly 64 bytes fills it without one).
void putName(std::string& out, std::string_view text) {
    if (text.size() > 64) {
        throw Error(ErrorKind::limit, fmt::format("the name '{}' is longer than the 64 bytes of a name field", text));
    }
    out += text;
    out.append(64 - text.size(), '\0');
}

// The f32 whose 1 - v the reader gives back as the record's v: the nearest one, nudged when the subtraction rounds.
float storedV(double v) {
    // A v of 0.25 is stored as 0.75 and reads back exactly. A v that no nearby f32 reproduces,
    // such as 0.1, falls through to the nearest value.
    float f = static_cast<float>(1.0 - v);
    for (float candidate : {f, std::nextafter(f, -INFINITY), std::nextafter(f, INFINITY)}) {
        if (1.0 - static_cast<double>(candidate) == v) {
            return candidate;
        }
    }
    return f;
}

// Scales 0..1 to 0..255 and clamps what lies outside, so 1.2 becomes 255; a weight that is not
// finite counts as 0.
std::uint8_t weightByte(double w) {
    return static_cast<std::uint8_t>(std::clamp(std::nearbyint(std::isfinite(w) ? w * 255.0 : 0.0), 0.0, 255.0));
}

void store32(std::byte* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
    }
}

void storeF32(std::byte* at, float f) {
    store32(at, std::bit_cast<std::uint32_t>(f));
}

std::uint8_t boneByte(std::uint8_t index, std::string_view where, std::size_t vertex) {
    if (index > 85) {
        throw Error(ErrorKind::limit, fmt::format("{}, vertex {}: bone index {} is past the 85 a vertex byte can hold",
                                                  where, vertex, index));
    }
    return static_cast<std::uint8_t>(index * 3);
}

// Reals for the visual as the game writes them: six decimals of the nearest f32, so the packed visual holds them
// as floats.
std::string numbers(const std::vector<double>& values, std::string_view what) {
    std::string out;
    for (double v : values) {
        if (!out.empty()) {
            out += ' ';
        }
        out += fixed6(f32(v, [what] { return std::string(what); }));
    }
    return out;
}

Element& textChild(Element& parent, std::string_view tag, std::string_view text) {
    Element& e = parent.append(tag);
    e.text = text;
    return e;
}

void putTransform(Element& node, const std::string& identifier, const std::vector<double>& transform) {
    Element& t = node.append("transform");
    std::string what = fmt::format("scene node '{}': transform", identifier);
    if (transform.size() == 12) {
        for (int row = 0; row < 4; ++row) {
            textChild(t, fmt::format("row{}", row),
                      numbers({transform.begin() + 3 * row, transform.begin() + 3 * row + 3}, what));
        }
    } else if (!transform.empty()) {
        // The game reads a node's transform as four rows of three.
        throw Error(ErrorKind::invalid,
                    fmt::format("{} of {} numbers; a transform has 12 (four rows of three)", what, transform.size()));
    } else {
        // The reader needs numbers: no transform is the identity.
        for (std::string_view row : {"1.000000 0.000000 0.000000", "0.000000 1.000000 0.000000",
                                     "0.000000 0.000000 1.000000", "0.000000 0.000000 0.000000"}) {
            textChild(t, fmt::format("row{}", t.children.size()), row);
        }
    }
}

void putNode(Element& parent, const std::string& identifier, const SceneNode& node, int depth) {
    if (depth > maxXmlDepth - 4) {
        throw Error(ErrorKind::limit, fmt::format("scene node '{}' nested too deep for the visual", identifier));
    }
    Element& e = parent.append("node");
    textChild(e, "identifier", identifier);
    putTransform(e, identifier, node.transform);
    for (const auto& [name, child] : node.children) {
        putNode(e, name, child, depth + 1);
    }
}

void putMaterial(Element& group, const Material& m) {
    Element& e = group.append("material");
    for (auto [tag, value] : {std::pair{"identifier", &m.identifier}, std::pair{"fx", &m.fx},
                              std::pair{"collisionFlags", &m.collisionFlags},
                              std::pair{"materialKind", &m.materialKind}}) {
        if (*value) {
            textChild(e, tag, **value);
        }
    }
    for (const MaterialProperty& p : currentProperties(m)) {
        Element& property = textChild(e, "property", p.name);
        if (!p.type.empty()) {
            textChild(property, p.type, p.value);
        }
    }
}

// Works byte by byte, so "my tank" becomes "my_tank" and a letter of two UTF-8 bytes becomes two
// underscores. The result is never empty and is cut at 40 bytes.
std::string sanitise(std::string_view stem) {
    std::string out;
    for (char c : stem) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-' || c == '.';
        out += plain ? c : '_';
    }
    return out.empty() ? "model" : out.substr(0, 40);
}

struct OutSection {
    std::string name;
    std::string data;
};

Diagnostics& sink(const GameModelOptions& options) {
    return options.diagnostics != nullptr ? *options.diagnostics : Diagnostics::standard();
}

}  // namespace

namespace detail {

bool knownVertexFormat(std::string_view name) {
    for (const auto* list : {&OLD_VERTEX_FORMATS, &NEW_VERTEX_FORMATS}) {
        for (const VertexFormat* f : *list) {
            if (!name.empty() && f->V_TYPE == name) {
                return true;
            }
        }
    }
    return false;
}

const VertexFormat& vertexFormatNamed(std::string_view name) {
    // The match is exact and case-sensitive, over the old formats first and then the new ones.
    for (const auto* list : {&OLD_VERTEX_FORMATS, &NEW_VERTEX_FORMATS}) {
        for (const VertexFormat* f : *list) {
            if (f->V_TYPE == name) {
                return *f;
            }
        }
    }
    throw Error(ErrorKind::invalid,
                fmt::format("'{}' is not a vertex format (xyznuv, xyznuvtb, xyznuviiiwwtb, set3/xyznuvpc, "
                            "set3/xyznuvtbpc, set3/xyznuviiiwwtbpc)",
                            name));
}

// The inverse of the 11-11-10 field decoding: two's complement scaled by 1023 (or 511), clamped to the field.
static std::uint32_t oldField(double value, double scale, int bits) {
    // An 11-bit field runs from -1024 to 1023. A value of 1.0 gives 1023, and -1.0 gives -1023,
    // which the mask turns into 1025. Values that are not finite become 0.
    double limit = std::ldexp(1.0, bits - 1);
    double f = std::nearbyint(std::isfinite(value) ? value * scale : 0.0);
    f = std::clamp(f, -limit, limit - 1);
    auto v = static_cast<std::int32_t>(f);
    return static_cast<std::uint32_t>(v) & ((1u << bits) - 1);
}

// The inverse of the 8-8-8 byte decoding: 128 up for zero and above, 127 down for negative values (and -0).
static std::uint32_t newByte(double value) {
    if (!std::isfinite(value)) {
        value = 0.0;
    }
    // So 1.0 gives 255, 0.0 gives 128, -0.0 gives 127 and -1.0 gives 0. The sign is taken from the
    // value before rounding, so a tiny negative number still lands on 127 and not on 128.
    double k = std::clamp(std::nearbyint(value * 127.0), -127.0, 127.0);
    return static_cast<std::uint32_t>(std::signbit(value) ? 127.0 + k : 128.0 + k);
}

// A normal as the record holds it, (x, z, y) of the stored fields, packed again.
std::uint32_t packNormal(const std::array<double, 3>& n, bool isNew) {
    if (isNew) {
        return newByte(n[0]) | newByte(n[2]) << 8 | newByte(n[1]) << 16;
    }
    // The x field takes the low 11 bits, z the next 11 and y the top 10, which is why y alone uses
    // the smaller scale of 511.
    return oldField(n[0], 1023.0, 11) | oldField(n[2], 1023.0, 11) << 11 | oldField(n[1], 511.0, 10) << 22;
}

// Skinned sets store the records' second axis negated, and the reader negates it back on every direction.
std::uint32_t packDirection(const std::array<double, 3>& d, const VertexFormat& format) {
    return packNormal(format.IS_SKINNED ? std::array<double, 3>{d[0], -d[1], d[2]} : d, format.IS_NEW);
}

void packVertex(std::byte* out, const Vertex& v, const VertexFormat& format, std::string_view where,
                std::size_t vertex) {
    if (!v.position) {
        throw Error(ErrorKind::invalid, fmt::format("{}, vertex {}: no position", where, vertex));
    }
    const auto& p = *v.position;
    auto named = [&](const char* what) {
        return [where, vertex, what] { return fmt::format("{}, vertex {}: {}", where, vertex, what); };
    };
    for (double c : p) {
        f32(c, named("position"));
    }
    if (v.normal) {
        for (double c : *v.normal) {
            f32(c, named("normal"));
        }
    }
    if (v.uv) {
        for (double c : *v.uv) {
            f32(c, named("texture coordinate"));
        }
    }
    if (v.uv2) {
        for (double c : *v.uv2) {
            f32(c, named("second texture coordinate"));
        }
    }
    if (v.weight) {
        for (double c : *v.weight) {
            f32(c, named("weight"));
        }
    }
    // The reader swaps the second and third stored coordinates, and negates the one that becomes y when skinned.
    storeF32(out, static_cast<float>(p[0]));
    storeF32(out + 4, static_cast<float>(p[2]));
    storeF32(out + 8, static_cast<float>(format.IS_SKINNED ? -p[1] : p[1]));
    // The normal of a skinned set takes the same negation as its position.
    std::array<double, 3> normal = v.normal.value_or(std::array<double, 3>{0.0, 0.0, 0.0});
    if (format.IS_SKINNED) {
        normal[1] = -normal[1];
    }
    store32(out + 12, packNormal(normal, format.IS_NEW));
    std::array<double, 2> uv = v.uv.value_or(std::array<double, 2>{0.0, 1.0});
    storeF32(out + 16, static_cast<float>(uv[0]));
    storeF32(out + 20, storedV(uv[1]));
    std::byte* at = out + 24;
    auto put = [&at](std::uint8_t b) { *at++ = static_cast<std::byte>(b); };
    std::array<std::uint8_t, 3> index = v.index.value_or(std::array<std::uint8_t, 3>{0, 0, 0});
    std::array<double, 3> weight = v.weight.value_or(std::array<double, 3>{0.0, 0.0, 1.0});
    switch (format.layout) {
        case VertexLayout::Plain:
            return;
        case VertexLayout::TangentBinormal:
            break;
        case VertexLayout::Skinned:
            for (int k = 0; k < 3; ++k) {
                put(boneByte(index[k], where, vertex));
            }
            put(weightByte(weight[0]));
            put(weightByte(weight[1]));
            break;
        case VertexLayout::SkinnedSet3: {
            // Stored in reverse: the reader turns b0, b1, b2 into (b2 / 3, b1 / 3, b0 / 3).
            for (int k = 2; k >= 0; --k) {
                put(boneByte(index[k], where, vertex));
            }
            for (std::uint8_t b : v.index2.value_or(std::array<std::uint8_t, 3>{0, 0, 0})) {
                put(b);
            }
            put(weightByte(weight[0]));
            put(weightByte(weight[1]));
            break;
        }
    }
    store32(at, v.tangent.value_or(0));
    store32(at + 4, v.binormal.value_or(0));
}

void packStreams(std::byte* colour, std::byte* uv2, const Vertex& v) {
    if (colour != nullptr) {
        std::array<std::uint8_t, 4> c = v.colour.value_or(std::array<std::uint8_t, 4>{0, 0, 0, 0});
        for (int k = 0; k < 4; ++k) {
            colour[k] = static_cast<std::byte>(c[static_cast<std::size_t>(k)]);
        }
    }
    if (uv2 != nullptr) {
        std::array<double, 2> uv = v.uv2.value_or(std::array<double, 2>{0.0, 0.0});
        storeF32(uv2, static_cast<float>(uv[0]));
        storeF32(uv2 + 4, static_cast<float>(uv[1]));
    }
}

}  // namespace detail

std::vector<std::uint32_t> packDirections(std::span<const double> xyz, std::string_view format) {
    const VertexFormat& f = detail::vertexFormatNamed(format);
    std::vector<std::uint32_t> out(xyz.size() / 3);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = detail::packDirection({xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]}, f);
    }
    return out;
}

// A single vertex without the needed fields rules a format out for the whole set, since all its
// vertices share one layout. Bones win over tangents when both are complete.
std::string_view vertexFormatFor(const RenderSet& set) {
    bool skinned = true;
    bool tangents = true;
    bool any = false;
    for (const PrimitiveGroup& g : set.groups) {
        for (const Vertex& v : g.vertices) {
            // Without this flag a set with no vertices would pass both tests and count as skinned.
            any = true;
            skinned = skinned && v.index && v.weight;
            tangents = tangents && v.tangent && v.binormal;
        }
    }
    if (any && skinned) {
        return vt_XYZNUVIIIWWTB::V_TYPE;
    }
    return any && tangents ? vt_XYZNUVTB::V_TYPE : vt_XYZNUV::V_TYPE;
}

namespace {

// A set of stored vertices keeps the format they are stored in.
std::string_view vertexFormatFor(const RenderSetView& set) {
    for (const GroupView& g : set.groups) {
        if (g.vertices.format() != nullptr && detail::knownVertexFormat(g.vertices.format()->V_TYPE)) {
            return g.vertices.format()->V_TYPE;
        }
    }
    return vt_XYZNUV::V_TYPE;
}

// What the writer needs of a group, from records or from runs of stored vertices.
std::size_t vertexCount(const PrimitiveGroup& g) {
    return g.vertices.size();
}
std::size_t vertexCount(const GroupView& g) {
    return g.vertices.size();
}
const std::vector<std::int64_t>& indexList(const PrimitiveGroup& g) {
    return g.indices;
}
const IndexRun& indexList(const GroupView& g) {
    return g.indices;
}
std::array<std::int64_t, 3> triangleOf(const std::vector<std::int64_t>& list, std::size_t t) {
    return {list[3 * t], list[3 * t + 1], list[3 * t + 2]};
}
std::array<std::int64_t, 3> triangleOf(const IndexRun& list, std::size_t t) {
    return list.triangle(t);
}

// The group's vertices as format stores them, appended to out.
void appendVertices(std::string& out, const PrimitiveGroup& group, const VertexFormat& format, std::string_view where) {
    std::size_t at = out.size();
    out.resize(at + group.vertices.size() * format.SIZE);
    auto* base = reinterpret_cast<std::byte*>(out.data() + at);
    for (std::size_t i = 0; i < group.vertices.size(); ++i) {
        detail::packVertex(base + i * format.SIZE, group.vertices[i], format, where, i);
    }
}

void appendVertices(std::string& out, const GroupView& group, const VertexFormat& format, std::string_view where) {
    const VertexRun& run = group.vertices;
    if (run.format() != nullptr && run.format()->V_TYPE == format.V_TYPE) {
        out += asText(run.bytes());
        return;
    }
    std::size_t at = out.size();
    out.resize(at + run.size() * format.SIZE);
    auto* base = reinterpret_cast<std::byte*>(out.data() + at);
    for (std::size_t i = 0; i < run.size(); ++i) {
        detail::packVertex(base + i * format.SIZE, run[i], format, where, i);
    }
}

bool hasStream(const PrimitiveGroup& group, bool colours) {
    return std::any_of(group.vertices.begin(), group.vertices.end(),
                       [colours](const Vertex& v) { return colours ? v.colour.has_value() : v.uv2.has_value(); });
}

bool hasStream(const GroupView& group, bool colours) {
    return !(colours ? group.vertices.colours() : group.vertices.uv2()).empty();
}

// The group's entries of the set's one stream (colours, else second texture coordinates), zeros for what it lacks.
void appendStream(std::string& out, const PrimitiveGroup& group, bool colours) {
    std::size_t size = colours ? 4 : 8;
    std::size_t at = out.size();
    out.resize(at + group.vertices.size() * size);
    auto* base = reinterpret_cast<std::byte*>(out.data() + at);
    for (std::size_t i = 0; i < group.vertices.size(); ++i) {
        detail::packStreams(colours ? base + i * size : nullptr, colours ? nullptr : base + i * size,
                            group.vertices[i]);
    }
}

void appendStream(std::string& out, const GroupView& group, bool colours) {
    ByteView stored = colours ? group.vertices.colours() : group.vertices.uv2();
    if (stored.empty()) {
        out.append(group.vertices.size() * (colours ? 4 : 8), '\0');
    } else {
        out += asText(stored);
    }
}

template <typename Set>
std::string_view chosenFormat(const Set& set, std::size_t s, const GameModelOptions& options) {
    return s < options.formats.size() && !options.formats[s].empty() ? std::string_view(options.formats[s])
           : !options.format.empty()                                 ? std::string_view(options.format)
           : detail::knownVertexFormat(set.vertexFormat)             ? std::string_view(set.vertexFormat)
                                                                     : vertexFormatFor(set);
}

// The stored corners of the vertices section: f32 values, so the box's text always reads back.
void widenBox(std::string_view vertices, const VertexFormat& format, std::array<double, 3>& low,
              std::array<double, 3>& high) {
    std::size_t header = format.IS_NEW ? 136 : 68;
    for (std::size_t at = header; at + format.SIZE <= vertices.size(); at += format.SIZE) {
        for (std::size_t k = 0; k < 3; ++k) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, vertices.data() + at + 4 * k, 4);
            double v = std::bit_cast<float>(bits);
            low[k] = std::min(low[k], v);
            high[k] = std::max(high[k], v);
        }
    }
}

template <typename Model>
GameModelBytes modelBytes(const Model& model, std::string_view stem, const GameModelOptions& options) {
    const std::string base = sanitise(stem);
    std::vector<OutSection> sections;
    std::array<double, 3> low{INFINITY, INFINITY, INFINITY};
    std::array<double, 3> high{-INFINITY, -INFINITY, -INFINITY};

    Element root("root");
    const SceneNode* sceneRoot = model.nodes.find("Scene Root");
    if (sceneRoot == nullptr && model.nodes.begin() != model.nodes.end()) {
        sceneRoot = &model.nodes.begin()->value;
    }
    putNode(root, "Scene Root", sceneRoot != nullptr ? *sceneRoot : SceneNode{}, 0);

    for (std::size_t s = 0; s < model.renderSets.size(); ++s) {
        const auto& set = model.renderSets[s];
        std::string name = model.renderSets.size() == 1 ? base : fmt::format("{}_{}", base, s);
        const VertexFormat& format = detail::vertexFormatNamed(chosenFormat(set, s, options));

        // Every group gets its own run of the set's vertices; its indices count from the start of the set.
        std::uint64_t vertexTotal = 0;
        std::uint64_t indexTotal = 0;
        bool wide = false;
        for (std::size_t g = 0; g < set.groups.size(); ++g) {
            const auto& group = set.groups[g];
            const auto& indices = indexList(group);
            std::size_t count = vertexCount(group);
            if (indices.size() % 3 != 0) {
                throw Error(ErrorKind::invalid, fmt::format("render set {}, group {}: {} indices, not whole triangles",
                                                            name, g, indices.size()));
            }
            if (count != 0 && vertexTotal + count - 1 > 0xFFFF) {
                wide = true;
            }
            vertexTotal += count;
            indexTotal += indices.size();
        }
        if (vertexTotal > U32_MAX || indexTotal > U32_MAX || vertexTotal * format.SIZE + 136 > U32_MAX ||
            indexTotal * 4 + set.groups.size() * 16 + 72 > U32_MAX) {
            throw Error(ErrorKind::limit,
                        fmt::format("render set {}: {} vertices and {} indices, past what a section can hold", name,
                                    vertexTotal, indexTotal));
        }

        std::string vertices;
        vertices.reserve(136 + vertexTotal * format.SIZE);
        detail::adviseHugePages(vertices.data(), vertices.capacity());
        if (format.IS_NEW) {
            putName(vertices, "BPVTxyznuv");
            putU32(vertices, static_cast<std::uint32_t>(vertexTotal));
        }
        putName(vertices, format.V_TYPE);
        putU32(vertices, static_cast<std::uint32_t>(vertexTotal));

        std::string indices;
        indices.reserve(72 + indexTotal * (wide ? 4 : 2) + set.groups.size() * 16);
        detail::adviseHugePages(indices.data(), indices.capacity());
        putName(indices, wide ? "list32" : "list");
        putU32(indices, static_cast<std::uint32_t>(indexTotal));
        putU32(indices, static_cast<std::uint32_t>(set.groups.size()));
        std::string table;

        bool colours = false;
        bool uv2 = false;
        std::uint64_t first = 0;
        std::uint64_t firstIndex = 0;
        for (std::size_t g = 0; g < set.groups.size(); ++g) {
            const auto& group = set.groups[g];
            appendVertices(vertices, group, format, fmt::format("render set {}, group {}", name, g));
            colours = colours || hasStream(group, true);
            uv2 = uv2 || hasStream(group, false);
            // The reader reverses every triangle: store them reversed.
            const auto& list = indexList(group);
            std::size_t count = vertexCount(group);
            std::size_t at = indices.size();
            indices.resize(at + list.size() * (wide ? 4 : 2));
            char* out = indices.data() + at;
            for (std::size_t t = 0; t < list.size() / 3; ++t) {
                std::array<std::int64_t, 3> corners = triangleOf(list, t);
                for (std::size_t k = 3; k-- > 0;) {
                    std::int64_t i = corners[k];
                    if (i < 0 || static_cast<std::uint64_t>(i) >= count) {
                        throw Error(ErrorKind::invalid, fmt::format("render set {}, group {}: index {} outside its "
                                                                    "{} vertices",
                                                                    name, g, i, count));
                    }
                    auto index = static_cast<std::uint32_t>(first + static_cast<std::uint64_t>(i));
                    out[0] = static_cast<char>(index & 0xFF);
                    out[1] = static_cast<char>((index >> 8) & 0xFF);
                    if (wide) {
                        out[2] = static_cast<char>((index >> 16) & 0xFF);
                        out[3] = static_cast<char>((index >> 24) & 0xFF);
                    }
                    out += wide ? 4 : 2;
                }
            }
            putU32(table, static_cast<std::uint32_t>(firstIndex));
            putU32(table, static_cast<std::uint32_t>(list.size() / 3));
            putU32(table, static_cast<std::uint32_t>(first));
            putU32(table, static_cast<std::uint32_t>(count));
            first += count;
            firstIndex += list.size();
        }
        widenBox(vertices, format, low, high);
        indices += table;
        sections.push_back({name + ".vertices", std::move(vertices)});
        sections.push_back({name + ".indices", std::move(indices)});

        // One stream per render set: colours win over second texture coordinates.
        std::optional<std::string> streamName;
        if (colours || uv2) {
            if (colours && uv2) {
                sink(options).warning(fmt::format("render set {}: colours and second texture coordinates; only "
                                                  "the colours are written (one stream per render set)",
                                                  name));
            }
            std::string stream;
            stream.reserve(136 + vertexTotal * (colours ? 4 : 8));
            putName(stream, colours ? "BPVScolour" : "BPVSuv2");
            putU32(stream, static_cast<std::uint32_t>(vertexTotal));
            putName(stream, colours ? "colour" : "set3/uv2");
            putU32(stream, static_cast<std::uint32_t>(vertexTotal));
            for (const auto& group : set.groups) {
                appendStream(stream, group, colours);
            }
            streamName = name + (colours ? ".colour" : ".uv2");
            sections.push_back({*streamName, std::move(stream)});
        }

        Element& renderSet = root.append("renderSet");
        for (const std::optional<std::string>& node : set.nodes) {
            Element& e = renderSet.append("node");
            if (node) {
                e.text = *node;
            }
        }
        if (set.treatAsWorldSpaceObject) {
            textChild(renderSet, "treatAsWorldSpaceObject", *set.treatAsWorldSpaceObject ? "true" : "false");
        }
        Element& geometry = renderSet.append("geometry");
        textChild(geometry, "vertices", name + ".vertices");
        textChild(geometry, "primitive", name + ".indices");
        if (streamName) {
            textChild(geometry, "stream", *streamName);
        }
        for (std::size_t g = 0; g < set.groups.size(); ++g) {
            Element& group = textChild(geometry, "primitiveGroup", std::to_string(g));
            if (set.groups[g].origin) {
                textChild(group, "groupOrigin", numbers(*set.groups[g].origin, "group origin"));
            }
            putMaterial(group, set.groups[g].material);
        }
    }

    // The box as the visual holds it, in the stored axis order; computed when the model has none.
    Element& box = root.append("boundingBox");
    std::array<std::vector<double>, 2> corners = model.boundingBox;
    if (corners[0].empty() || corners[1].empty()) {
        bool none = low[0] > high[0];
        corners[0] = none ? std::vector<double>{0, 0, 0} : std::vector<double>(low.begin(), low.end());
        corners[1] = none ? std::vector<double>{0, 0, 0} : std::vector<double>(high.begin(), high.end());
    }
    textChild(box, "min", numbers(corners[0], "bounding box"));
    textChild(box, "max", numbers(corners[1], "bounding box"));

    GameModelBytes out;
    std::string table;
    std::size_t total = 4;
    for (const OutSection& section : sections) {
        total += (section.data.size() + 3) / 4 * 4;
    }
    // Each section is let go once it is in the file, so the model is not held twice over.
    out.primitives.reserve(total);
    detail::adviseHugePages(out.primitives.data(), out.primitives.capacity());
    out.primitives.assign(4, '\0');
    for (OutSection& section : sections) {
        out.primitives += section.data;
        pad4(out.primitives);
        putU32(table, static_cast<std::uint32_t>(section.data.size()));
        table.append(16, '\0');
        putU32(table, static_cast<std::uint32_t>(section.name.size()));
        table += section.name;
        pad4(table);
        std::string().swap(section.data);
    }
    out.primitives += table;
    putU32(out.primitives, static_cast<std::uint32_t>(table.size()));
    out.visual = options.packedVisual ? packXml(root, {.name = base + " visual"}) : toXmlText(root);
    return out;
}

template <typename Model>
void writeModelFiles(const Model& model, const std::filesystem::path& primitives, const std::filesystem::path& visual,
                     const GameModelOptions& options) {
    std::string stem = platform::utf8(primitives.stem());
    GameModelBytes bytes;
    try {
        bytes = modelBytes(model, stem, options);
    } catch (const Error& e) {
        throw e.withFile(platform::shownPath(primitives));
    }
    writeFileAtomic(primitives, bytes.primitives);
    writeFileAtomic(visual, bytes.visual);
}

}  // namespace

GameModelBytes gameModelBytes(const Primitive& model, std::string_view stem, const GameModelOptions& options) {
    return modelBytes(model, stem, options);
}

GameModelBytes gameModelBytes(const ModelView& model, std::string_view stem, const GameModelOptions& options) {
    return modelBytes(model, stem, options);
}

void writeGameModel(const Primitive& model, const std::filesystem::path& primitives,
                    const std::filesystem::path& visual, const GameModelOptions& options) {
    writeModelFiles(model, primitives, visual, options);
}

void writeGameModel(const ModelView& model, const std::filesystem::path& primitives,
                    const std::filesystem::path& visual, const GameModelOptions& options) {
    writeModelFiles(model, primitives, visual, options);
}

}  // namespace varn
