#include "varn/model/GameModelWriter.hpp"
#include "varn/core/Platform.hpp"

#include "varn/core/Diagnostics.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Number.hpp"
#include "varn/model/ModelReader.hpp"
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

void putU8(std::string& out, std::uint8_t v) {
    out += static_cast<char>(v);
}

void putU16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

void putF32(std::string& out, float f) {
    putU32(out, std::bit_cast<std::uint32_t>(f));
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
    float f = static_cast<float>(1.0 - v);
    for (float candidate : {f, std::nextafter(f, -INFINITY), std::nextafter(f, INFINITY)}) {
        if (1.0 - static_cast<double>(candidate) == v) {
            return candidate;
        }
    }
    return f;
}

std::uint8_t weightByte(double w) {
    return static_cast<std::uint8_t>(std::clamp(std::nearbyint(std::isfinite(w) ? w * 255.0 : 0.0), 0.0, 255.0));
}

struct Place {
    std::string set;
    std::size_t group;
    std::size_t vertex;
    std::string at() const { return fmt::format("render set {}, group {}, vertex {}", set, group, vertex); }
};

std::uint8_t boneByte(std::uint8_t index, const Place& place) {
    if (index > 85) {
        throw Error(ErrorKind::limit, fmt::format("{}: bone index {} is past the 85 a vertex byte can hold",
                                                  place.at(), index));
    }
    return static_cast<std::uint8_t>(index * 3);
}

void putVertex(std::string& out, const Vertex& v, const VertexFormat& format, const Place& place) {
    if (!v.position) {
        throw Error(ErrorKind::invalid, fmt::format("{}: no position", place.at()));
    }
    const auto& p = *v.position;
    auto named = [&](const char* what) { return [&place, what] { return fmt::format("{}: {}", place.at(), what); }; };
    for (double c : p) {
        f32(c, named("position"));
    }
    for (double c : v.normal.value_or(std::array<double, 3>{})) {
        f32(c, named("normal"));
    }
    for (double c : v.uv.value_or(std::array<double, 2>{})) {
        f32(c, named("texture coordinate"));
    }
    for (double c : v.uv2.value_or(std::array<double, 2>{})) {
        f32(c, named("second texture coordinate"));
    }
    for (double c : v.weight.value_or(std::array<double, 3>{})) {
        f32(c, named("weight"));
    }
    // The reader swaps the second and third stored coordinates, and negates the one that becomes y when skinned.
    putF32(out, static_cast<float>(p[0]));
    putF32(out, static_cast<float>(p[2]));
    putF32(out, static_cast<float>(format.IS_SKINNED ? -p[1] : p[1]));
    // The normal of a skinned set takes the same negation as its position.
    std::array<double, 3> normal = v.normal.value_or(std::array<double, 3>{0.0, 0.0, 0.0});
    if (format.IS_SKINNED) {
        normal[1] = -normal[1];
    }
    putU32(out, detail::packNormal(normal, format.IS_NEW));
    std::array<double, 2> uv = v.uv.value_or(std::array<double, 2>{0.0, 1.0});
    putF32(out, static_cast<float>(uv[0]));
    putF32(out, storedV(uv[1]));
    std::array<std::uint8_t, 3> index = v.index.value_or(std::array<std::uint8_t, 3>{0, 0, 0});
    std::array<double, 3> weight = v.weight.value_or(std::array<double, 3>{0.0, 0.0, 1.0});
    switch (format.layout) {
        case VertexLayout::Plain:
            return;
        case VertexLayout::TangentBinormal:
            break;
        case VertexLayout::Skinned:
            for (int k = 0; k < 3; ++k) {
                putU8(out, boneByte(index[k], place));
            }
            putU8(out, weightByte(weight[0]));
            putU8(out, weightByte(weight[1]));
            break;
        case VertexLayout::SkinnedSet3: {
            // Stored in reverse: the reader turns b0, b1, b2 into (b2 / 3, b1 / 3, b0 / 3).
            for (int k = 2; k >= 0; --k) {
                putU8(out, boneByte(index[k], place));
            }
            std::array<std::uint8_t, 3> index2 = v.index2.value_or(std::array<std::uint8_t, 3>{0, 0, 0});
            for (std::uint8_t b : index2) {
                putU8(out, b);
            }
            putU8(out, weightByte(weight[0]));
            putU8(out, weightByte(weight[1]));
            break;
        }
    }
    putU32(out, v.tangent.value_or(0));
    putU32(out, v.binormal.value_or(0));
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
    if (depth > XmlUnpacker::MAX_DEPTH - 4) {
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
    double k = std::clamp(std::nearbyint(value * 127.0), -127.0, 127.0);
    return static_cast<std::uint32_t>(std::signbit(value) ? 127.0 + k : 128.0 + k);
}

// A normal as the record holds it, (x, z, y) of the stored fields, packed again.
std::uint32_t packNormal(const std::array<double, 3>& n, bool isNew) {
    if (isNew) {
        return newByte(n[0]) | newByte(n[2]) << 8 | newByte(n[1]) << 16;
    }
    return oldField(n[0], 1023.0, 11) | oldField(n[2], 1023.0, 11) << 11 | oldField(n[1], 511.0, 10) << 22;
}

// Skinned sets store the records' second axis negated, and the reader negates it back on every direction.
std::uint32_t packDirection(const std::array<double, 3>& d, const VertexFormat& format) {
    return packNormal(format.IS_SKINNED ? std::array<double, 3>{d[0], -d[1], d[2]} : d, format.IS_NEW);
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

std::string_view vertexFormatFor(const RenderSet& set) {
    bool skinned = true;
    bool tangents = true;
    bool any = false;
    for (const PrimitiveGroup& g : set.groups) {
        for (const Vertex& v : g.vertices) {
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

GameModelBytes gameModelBytes(const Primitive& model, std::string_view stem, const GameModelOptions& options) {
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
        const RenderSet& set = model.renderSets[s];
        std::string name = model.renderSets.size() == 1 ? base : fmt::format("{}_{}", base, s);
        std::string_view chosen = s < options.formats.size() && !options.formats[s].empty() ? options.formats[s]
                                  : !options.format.empty()                               ? options.format
                                  : detail::knownVertexFormat(set.vertexFormat)            ? set.vertexFormat
                                                                                          : vertexFormatFor(set);
        const VertexFormat& format = detail::vertexFormatNamed(chosen);

        // Every group gets its own run of the set's vertices; its indices count from the start of the set.
        std::uint64_t vertexCount = 0;
        std::uint64_t indexCount = 0;
        bool wide = false;
        for (std::size_t g = 0; g < set.groups.size(); ++g) {
            const PrimitiveGroup& group = set.groups[g];
            if (group.indices.size() % 3 != 0) {
                throw Error(ErrorKind::invalid, fmt::format("render set {}, group {}: {} indices, not whole triangles",
                                                            name, g, group.indices.size()));
            }
            for (std::int64_t i : group.indices) {
                if (i < 0 || static_cast<std::uint64_t>(i) >= group.vertices.size()) {
                    throw Error(ErrorKind::invalid,
                                fmt::format("render set {}, group {}: index {} outside its {} vertices", name, g, i,
                                            group.vertices.size()));
                }
            }
            if (!group.vertices.empty() && vertexCount + group.vertices.size() - 1 > 0xFFFF) {
                wide = true;
            }
            vertexCount += group.vertices.size();
            indexCount += group.indices.size();
        }
        if (vertexCount > U32_MAX || indexCount > U32_MAX || vertexCount * format.SIZE + 136 > U32_MAX ||
            indexCount * 4 + set.groups.size() * 16 + 72 > U32_MAX) {
            throw Error(ErrorKind::limit,
                        fmt::format("render set {}: {} vertices and {} indices, past what a section can hold", name,
                                    vertexCount, indexCount));
        }

        std::string vertices;
        vertices.reserve(136 + vertexCount * format.SIZE);
        if (format.IS_NEW) {
            putName(vertices, "BPVTxyznuv");
            putU32(vertices, static_cast<std::uint32_t>(vertexCount));
        }
        putName(vertices, format.V_TYPE);
        putU32(vertices, static_cast<std::uint32_t>(vertexCount));

        std::string indices;
        indices.reserve(72 + indexCount * (wide ? 4 : 2) + set.groups.size() * 16);
        putName(indices, wide ? "list32" : "list");
        putU32(indices, static_cast<std::uint32_t>(indexCount));
        putU32(indices, static_cast<std::uint32_t>(set.groups.size()));
        std::string table;

        bool colours = false;
        bool uv2 = false;
        std::uint64_t first = 0;
        std::uint64_t firstIndex = 0;
        for (std::size_t g = 0; g < set.groups.size(); ++g) {
            const PrimitiveGroup& group = set.groups[g];
            for (std::size_t i = 0; i < group.vertices.size(); ++i) {
                const Vertex& v = group.vertices[i];
                putVertex(vertices, v, format, {name, g, i});
                colours = colours || v.colour;
                uv2 = uv2 || v.uv2;
                const auto& p = *v.position;
                // The box of what is stored: f32 values, so its text always reads back.
                std::array<double, 3> stored{static_cast<float>(p[0]), static_cast<float>(p[2]),
                                             static_cast<float>(format.IS_SKINNED ? -p[1] : p[1])};
                for (int k = 0; k < 3; ++k) {
                    low[k] = std::min(low[k], stored[k]);
                    high[k] = std::max(high[k], stored[k]);
                }
            }
            // The reader reverses every triangle: store them reversed.
            for (std::size_t t = 0; t + 2 < group.indices.size(); t += 3) {
                for (int k = 2; k >= 0; --k) {
                    auto index = static_cast<std::uint32_t>(first + static_cast<std::uint64_t>(group.indices[t + k]));
                    wide ? putU32(indices, index) : putU16(indices, index);
                }
            }
            putU32(table, static_cast<std::uint32_t>(firstIndex));
            putU32(table, static_cast<std::uint32_t>(group.indices.size() / 3));
            putU32(table, static_cast<std::uint32_t>(first));
            putU32(table, static_cast<std::uint32_t>(group.vertices.size()));
            first += group.vertices.size();
            firstIndex += group.indices.size();
        }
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
            putName(stream, colours ? "BPVScolour" : "BPVSuv2");
            putU32(stream, static_cast<std::uint32_t>(vertexCount));
            putName(stream, colours ? "colour" : "set3/uv2");
            putU32(stream, static_cast<std::uint32_t>(vertexCount));
            for (const PrimitiveGroup& group : set.groups) {
                for (const Vertex& v : group.vertices) {
                    if (colours) {
                        for (std::uint8_t b : v.colour.value_or(std::array<std::uint8_t, 4>{0, 0, 0, 0})) {
                            putU8(stream, b);
                        }
                    } else {
                        std::array<double, 2> uv = v.uv2.value_or(std::array<double, 2>{0.0, 0.0});
                        putF32(stream, static_cast<float>(uv[0]));
                        putF32(stream, static_cast<float>(uv[1]));
                    }
                }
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
    out.primitives.assign(4, '\0');
    for (const OutSection& section : sections) {
        out.primitives += section.data;
        pad4(out.primitives);
        putU32(table, static_cast<std::uint32_t>(section.data.size()));
        table.append(16, '\0');
        putU32(table, static_cast<std::uint32_t>(section.name.size()));
        table += section.name;
        pad4(table);
    }
    out.primitives += table;
    putU32(out.primitives, static_cast<std::uint32_t>(table.size()));
    out.visual = options.packedVisual ? packXml(root, {.name = base + " visual"}) : toXmlText(root);
    return out;
}

void writeGameModel(const Primitive& model, const std::filesystem::path& primitives,
                    const std::filesystem::path& visual, const GameModelOptions& options) {
    std::string stem = platform::utf8(primitives.stem());
    GameModelBytes bytes;
    try {
        bytes = gameModelBytes(model, stem, options);
    } catch (const Error& e) {
        throw e.withFile(platform::shownPath(primitives));
    }
    writeFileAtomic(primitives, bytes.primitives);
    writeFileAtomic(visual, bytes.visual);
}

}  // namespace varn
