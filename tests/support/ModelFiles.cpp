#include "tests/support/ModelFiles.hpp"

#include "tests/support/PackedXml.hpp"
#include "tests/support/Process.hpp"
#include "varn/core/Platform.hpp"
#include "varn/xml/XmlUnpacker.hpp"

#include <bit>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace varn::test {

namespace {

// length is the size of the piece just written, not of out; 5 gives three zeros and 8 none. This
// aligns out itself only if the piece began at a multiple of 4.
void pad4(std::string& out, std::size_t length) {
    out.append((4 - length % 4) % 4, '\0');
}

Element textElement(std::string tag, std::string text) {
    Element e(std::move(tag));
    e.text = std::move(text);
    return e;
}

// The property's name is the element's own text and the value sits in a child whose tag names the
// type, such as Bool or Int.
Element property(const std::string& name, const std::string& valueTag, const std::string& value) {
    Element e = textElement("property", name);
    e.children.push_back(textElement(valueTag, value));
    return e;
}

}  // namespace

std::string nameField(std::string_view text) {
    std::string out(text.substr(0, 64));
    out.resize(64, '\0');
    return out;
}

// The table holds lengths but no offsets, so a reader finds a section by adding up the padded
// lengths before it. The table must therefore keep the order of the data. A first section of 10
// bytes starts at 4, and the next one at 16.
std::string primitivesFile(const std::vector<SectionBytes>& sections) {
    std::string out(4, '\0');
    std::string table;
    for (const SectionBytes& section : sections) {
        out += section.data;
        pad4(out, section.data.size());
        // The length without padding, so a reader knows where the real data ends.
        putU32(table, static_cast<std::uint32_t>(section.data.size()));
        table.append(16, '\0');
        putU32(table, static_cast<std::uint32_t>(section.name.size()));
        table += section.name;
        pad4(table, section.name.size());
    }
    out += table;
    // The table's size comes last, so that a reader can start from the end of the file and step
    // back to the table.
    putU32(out, static_cast<std::uint32_t>(table.size()));
    return out;
}

// The masks keep a too large value out of its neighbour's bits. Components of 1, 1, 1 give
// 0x400801.
std::uint32_t packNormalOld(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & 0x7FF) | ((y & 0x7FF) << 11) | ((z & 0x3FF) << 22);
}

// x is the lowest byte and the top byte stays zero: 1, 2, 3 give 0x030201.
std::uint32_t packNormalNew(std::uint8_t x, std::uint8_t y, std::uint8_t z) {
    return std::uint32_t(x) | (std::uint32_t(y) << 8) | (std::uint32_t(z) << 16);
}

// Fields are written without gaps, in the order the formats share: 24 bytes for "xyznuv", 32 for
// "xyznuvtb", 37 for "xyznuviiiwwtb" and 40 for its "set3/" form. An unknown format throws.
std::string storeVertex(std::string_view format, const StoredVertex& v) {
    std::string out;
    for (float f : v.position) {
        putF32(out, f);
    }
    putU32(out, v.normal);
    putF32(out, v.uv[0]);
    putF32(out, v.uv[1]);
    bool skinned = format == "xyznuviiiwwtb" || format == "set3/xyznuviiiwwtbpc";
    if (skinned) {
        for (std::uint8_t b : v.bones) {
            putU8(out, b);
        }
        // The second index bytes belong between the first ones and the weights.
        if (format == "set3/xyznuviiiwwtbpc") {
            for (std::uint8_t b : v.bones2) {
                putU8(out, b);
            }
        }
        putU8(out, v.weights[0]);
        putU8(out, v.weights[1]);
    }
    // The plain formats end after the uv and match neither branch.
    if (skinned || format == "xyznuvtb" || format == "set3/xyznuvtbpc") {
        putU32(out, v.tangent);
        putU32(out, v.binormal);
    } else if (format != "xyznuv" && format != "set3/xyznuvpc") {
        throw std::invalid_argument("unknown vertex format " + std::string(format));
    }
    return out;
}

// The header is 68 bytes, or 136 with a subtype. count is written as given and not compared with
// the body, so a caller can state a count that does not fit.
std::string vertexSection(std::string_view type, const std::optional<std::string>& subtype, std::uint32_t count,
                          std::string_view body) {
    std::string out = nameField(type);
    putU32(out, count);
    if (subtype) {
        out += nameField(*subtype);
        putU32(out, count);
    }
    out += body;
    return out;
}

// The format's name is checked in storeVertex, vertex by vertex, so an empty list takes any name.
std::string vertexSection(std::string_view format, const std::vector<StoredVertex>& vertices) {
    std::string body;
    for (const StoredVertex& v : vertices) {
        body += storeVertex(format, v);
    }
    auto count = static_cast<std::uint32_t>(vertices.size());
    if (format.starts_with("set3/")) {
        // The subtype is the full format name with its "set3/" prefix, while the type is the same
        // for all of these formats.
        return vertexSection("BPVTxyznuv", std::string(format), count, body);
    }
    return vertexSection(format, std::nullopt, count, body);
}

std::string indexSection(std::string_view format, const std::vector<std::uint32_t>& indices,
                         const std::vector<StoredGroup>& groups, std::optional<std::uint32_t> count) {
    std::string out = nameField(format);
    // A given count changes only this field; the indices passed in are still all written.
    putU32(out, count.value_or(static_cast<std::uint32_t>(indices.size())));
    putU32(out, static_cast<std::uint32_t>(groups.size()));
    for (std::uint32_t index : indices) {
        // Formats other than "list32" keep just the low 16 bits of each index.
        format == "list32" ? putU32(out, index) : putU16(out, index);
    }
    // The groups follow the indices directly, without padding: after the 72-byte header and three
    // 16-bit indices they start at byte 78.
    for (const StoredGroup& g : groups) {
        putU32(out, g.startIndex);
        putU32(out, g.primitivesCount);
        putU32(out, g.startVertex);
        putU32(out, g.verticesCount);
    }
    return out;
}

// Streams share the header layout of vertex sections.
std::string streamSection(std::string_view type, const std::optional<std::string>& subtype, std::uint32_t count,
                          std::string_view body) {
    return vertexSection(type, subtype, count, body);
}

std::string headerlessColourStream(const std::vector<std::array<std::uint8_t, 4>>& colours) {
    std::string body;
    for (const auto& c : colours) {
        for (std::uint8_t b : c) {
            putU8(body, b);
        }
    }
    return body;
}

std::string headerlessUv2Stream(const std::vector<std::array<float, 2>>& uvs) {
    std::string body;
    for (const auto& uv : uvs) {
        putF32(body, uv[0]);
        putF32(body, uv[1]);
    }
    return body;
}

std::string colourStream(const std::vector<std::array<std::uint8_t, 4>>& colours, bool bpv) {
    std::string body = headerlessColourStream(colours);
    auto count = static_cast<std::uint32_t>(colours.size());
    return bpv ? streamSection("BPVScolour", "colour", count, body)
               : streamSection("colour", std::nullopt, count, body);
}

std::string uv2Stream(const std::vector<std::array<float, 2>>& uvs, bool bpv) {
    std::string body = headerlessUv2Stream(uvs);
    auto count = static_cast<std::uint32_t>(uvs.size());
    return bpv ? streamSection("BPVSuv2", "set3/uv2", count, body) : streamSection("uv2", std::nullopt, count, body);
}

// Children are added in the order they appear in the file. No reference is used after its parent
// gains another child, so the code does not rely on siblings staying in place.
Element visualTree(const std::vector<VisualSet>& sets) {
    Element root("root");
    Element& node = root.append("node");
    node.children.push_back(textElement("identifier", "Scene Root"));
    Element& transform = node.append("transform");
    transform.children.push_back(textElement("row0", "1.000000 0.000000 0.000000"));
    transform.children.push_back(textElement("row1", "0.000000 1.000000 0.000000"));
    transform.children.push_back(textElement("row2", "0.000000 0.000000 1.000000"));
    transform.children.push_back(textElement("row3", "0.000000 0.000000 0.000000"));
    for (const VisualSet& set : sets) {
        Element& renderSet = root.append("renderSet");
        for (const std::string& name : set.nodes) {
            renderSet.children.push_back(textElement("node", name));
        }
        Element& geometry = renderSet.append("geometry");
        geometry.children.push_back(textElement("vertices", set.vertices));
        geometry.children.push_back(textElement("primitive", set.primitive));
        if (set.stream) {
            geometry.children.push_back(textElement("stream", *set.stream));
        }
        for (const VisualGroup& group : set.groups) {
            Element& g = geometry.append("primitiveGroup");
            // The ordinal is the element's text, ahead of its children. sampleModel sets it to the
            // group's position in the index section's table.
            g.text = std::to_string(group.ordinal);
            if (group.origin) {
                g.children.push_back(textElement("groupOrigin", *group.origin));
            }
            Element& m = g.append("material");
            const VisualMaterial& vm = group.material;
            // An absent optional leaves its element out, whereas an empty string still writes an
            // element, with empty text.
            if (vm.identifier) {
                m.children.push_back(textElement("identifier", *vm.identifier));
            }
            if (vm.fx) {
                m.children.push_back(textElement("fx", *vm.fx));
            }
            // The pairs hold pointers to the optionals, so *value asks whether a map is given and
            // **value is its text.
            for (auto [name, value] :
                 {std::pair{"diffuseMap", &vm.diffuseMap}, std::pair{"specularMap", &vm.specularMap},
                  std::pair{"normalMap", &vm.normalMap}}) {
                if (*value) {
                    m.children.push_back(property(name, "Texture", **value));
                }
            }
            // The values go in as text without a check, so a tree can carry ones that do not
            // parse.
            if (vm.doubleSided) {
                m.children.push_back(property("doubleSided", "Bool", *vm.doubleSided));
            }
            if (vm.alphaReference) {
                m.children.push_back(property("alphaReference", "Int", *vm.alphaReference));
            }
        }
    }
    Element& box = root.append("boundingBox");
    box.children.push_back(textElement("min", "-1.000000 -1.000000 -1.000000"));
    box.children.push_back(textElement("max", "1.000000 1.000000 1.000000"));
    return root;
}

namespace {

std::string reals(const std::array<float, 3>& v) {
    char text[96];
    std::snprintf(text, sizeof text, "%f %f %f", static_cast<double>(v[0]), static_cast<double>(v[1]),
                  static_cast<double>(v[2]));
    return text;
}

}  // namespace

void setBoundingBox(Element& visual, const std::array<float, 3>& min, const std::array<float, 3>& max) {
    Element* box = visual.find("boundingBox");
    box->find("min")->text = reals(min);
    box->find("max")->text = reals(max);
}

void addNode(Element& visual, const std::string& identifier, const std::array<float, 3>& at) {
    Element& node = visual.find("node")->append("node");
    node.children.push_back(textElement("identifier", identifier));
    Element& transform = node.append("transform");
    transform.children.push_back(textElement("row0", "1.000000 0.000000 0.000000"));
    transform.children.push_back(textElement("row1", "0.000000 1.000000 0.000000"));
    transform.children.push_back(textElement("row2", "0.000000 0.000000 1.000000"));
    transform.children.push_back(textElement("row3", reals(at)));
}

ModelFiles sampleModel(std::string_view format, std::size_t vertexCount, std::size_t triangles, std::size_t groups,
                       bool packed, bool stream) {
    // The seed is fixed and the unsigned arithmetic wraps, so equal arguments give equal bytes on
    // every run.
    std::uint32_t state = 12345;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    // Takes the upper 24 bits, which a float holds exactly, and divides by 2^24, so the result is
    // at least 0 and below 1.
    auto unit = [&] { return static_cast<float>(next() >> 8) / 16777216.0f; };
    bool isNew = format.starts_with("set3/");

    std::vector<StoredVertex> vertices(vertexCount);
    for (StoredVertex& v : vertices) {
        // Positions lie between -10 and 10. Braces evaluate from left to right, which keeps the
        // order of the draws fixed.
        v.position = {unit() * 20 - 10, unit() * 20 - 10, unit() * 20 - 10};
        std::uint32_t r = next();
        // One draw is split into the three components, so these are arbitrary bit patterns and not
        // unit normals.
        v.normal = isNew ? packNormalNew(r & 0xFF, (r >> 8) & 0xFF, (r >> 16) & 0xFF)
                         : packNormalOld(r & 0x7FF, (r >> 11) & 0x7FF, r >> 22);
        v.uv = {unit(), unit()};
        v.bones = {3, 6, 9};
        v.weights = {128, 64};
        // Drawn even for formats that do not store them. Each vertex thus uses the same number of
        // draws, and positions and uvs are the same in every format.
        v.tangent = next();
        v.binormal = next();
    }

    // Zero groups would divide by zero below.
    groups = std::max<std::size_t>(groups, 1);
    std::vector<std::uint32_t> indices;
    indices.reserve(triangles * 3);
    std::vector<StoredGroup> table;
    VisualSet set{{"Scene Root"}, "sample.vertices", "sample.indices", std::nullopt, {}};
    for (std::size_t g = 0; g < groups; ++g) {
        // Taking the difference of two rounded-down bounds leaves no vertex out and counts none
        // twice: 10 vertices in 3 groups start at 0, 3 and 6 with sizes 3, 3 and 4. Triangles are
        // split in the same way.
        std::size_t firstVertex = vertexCount * g / groups;
        std::size_t groupVertices = vertexCount * (g + 1) / groups - firstVertex;
        std::size_t firstTriangle = triangles * g / groups;
        std::size_t groupTriangles = triangles * (g + 1) / groups - firstTriangle;
        // The test on groupVertices avoids a remainder by zero when there are fewer vertices than
        // groups.
        for (std::size_t t = 0; t < groupTriangles && groupVertices > 0; ++t) {
            for (std::size_t k = 0; k < 3; ++k) {
                // Indices count from the start of the whole vertex section, not of the group. With
                // firstVertex 20, 10 vertices in the group and t = 2 the corners are 22, 29 and
                // 26.
                indices.push_back(static_cast<std::uint32_t>(firstVertex + (t + k * 7) % groupVertices));
            }
        }
        // The start is counted in indices, hence three per triangle.
        table.push_back({static_cast<std::uint32_t>(firstTriangle * 3), static_cast<std::uint32_t>(groupTriangles),
                         static_cast<std::uint32_t>(firstVertex), static_cast<std::uint32_t>(groupVertices)});
        VisualMaterial material{"material_" + std::to_string(g), "shaders/std_effects/lightonly.fx",
                                "maps/sample_" + std::to_string(g) + ".tga", std::nullopt, "maps/sample_normal.tga"};
        set.groups.push_back({static_cast<std::uint32_t>(g), material, std::nullopt});
    }

    // The section names must equal those in set, through which the visual finds them. 16-bit
    // indices serve up to 65535 vertices, beyond that "list32" is needed.
    std::vector<SectionBytes> sections{
        {"sample.vertices", vertexSection(format, vertices)},
        {"sample.indices", indexSection(vertexCount > 0xFFFF ? "list32" : "list", indices, table)}};
    if (stream) {
        std::vector<std::array<std::uint8_t, 4>> colours(vertexCount);
        for (std::size_t i = 0; i < vertexCount; ++i) {
            // The first byte follows the vertex number and starts again every 256 vertices.
            colours[i] = {static_cast<std::uint8_t>(i), 128, 255, 0};
        }
        sections.push_back({"sample.colour", colourStream(colours)});
        // Has to be set before the tree is built, because visualTree writes the stream element
        // only when it finds a name here.
        set.stream = "sample.colour";
    }
    Element tree = visualTree({set});
    return {primitivesFile(sections), packed ? packXml(tree) : toXmlText(tree)};
}

std::uint32_t packDirection(const std::array<float, 3>& d, bool isNew) {
    if (isNew) {
        auto byte = [](float n) {
            return static_cast<std::uint8_t>(n >= 0 ? 128 + std::lround(n * 127) : 127 + std::lround(n * 127));
        };
        return packNormalNew(byte(d[0]), byte(d[1]), byte(d[2]));
    }
    auto field = [](float n, std::int32_t scale, std::uint32_t mask) {
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(n * static_cast<float>(scale)))) & mask;
    };
    return packNormalOld(field(d[0], 1023, 0x7FF), field(d[1], 1023, 0x7FF), field(d[2], 511, 0x3FF));
}

ModelFiles uprightBox(std::string_view format) {
    using V = std::array<float, 3>;
    const bool isNew = format.starts_with("set3/");
    const bool skinned = format.find("iiiww") != std::string_view::npos;
    // Each face in glTF's axes (y up, the front toward +z): its normal, right and up edges (right x up = normal).
    struct Face {
        V normal, right, up;
    };
    const Face faces[] = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                          {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                          {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}};
    const V lo{-0.5f, 0, -0.2f};
    const V hi{0.7f, 2, 0.6f};
    // glTF's axes as the game stores them: the first mirrored; skinned sets also mirror the third.
    auto stored = [&](V v) { return V{-v[0], v[1], skinned ? -v[2] : v[2]}; };
    std::vector<StoredVertex> vertices;
    std::vector<std::uint32_t> indices;
    for (const Face& face : faces) {
        auto first = static_cast<std::uint32_t>(vertices.size());
        for (auto [a, b] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{1, 1}, std::pair{0, 1}}) {
            V p{};
            for (std::size_t k = 0; k < 3; ++k) {
                float t = face.normal[k] != 0 ? (face.normal[k] > 0 ? 1.0f : 0.0f)
                          : face.right[k] != 0 ? (face.right[k] > 0 ? static_cast<float>(a) : 1.0f - static_cast<float>(a))
                                               : (face.up[k] > 0 ? static_cast<float>(b) : 1.0f - static_cast<float>(b));
                p[k] = lo[k] + t * (hi[k] - lo[k]);
            }
            StoredVertex v;
            v.position = stored(p);
            v.normal = packDirection(stored(face.normal), isNew);
            v.uv = {static_cast<float>(a), 1.0f - static_cast<float>(b)};
            v.weights = {255, 0};
            v.tangent = packDirection(stored(face.right), isNew);
            v.binormal = packDirection(stored(face.up), isNew);
            vertices.push_back(v);
        }
        // Counter-clockwise from outside once read: the file stores each triangle reversed.
        indices.insert(indices.end(), {first + 2, first + 1, first, first + 3, first + 2, first});
    }
    std::string primitives = primitivesFile({{"box.vertices", vertexSection(format, vertices)},
                                             {"box.indices", indexSection("list", indices, {{0, 12, 0, 24}})}});
    VisualMaterial material;
    material.identifier = "box";
    VisualSet set{{"Scene Root"}, "box.vertices", "box.indices", std::nullopt, {{0, material, std::nullopt}}};
    Element visual = visualTree({set});
    setBoundingBox(visual, {-0.7f, 0, -0.2f}, {0.5f, 2, 0.6f});
    addNode(visual, "HP_front", {0, 1, 0.8f});
    return {primitives, packXml(visual)};
}

Element modelObjectTree(const ModelObjectFields& object) {
    Element root("root");
    auto add = [&](const char* tag, const std::optional<std::string>& text) {
        if (text) {
            root.append(tag).text = *text;
        }
    };
    add(object.nodeless ? "nodelessVisual" : "nodefullVisual", object.visual);
    add("parent", object.parent);
    add("extent", object.extent);
    Element& box = root.append("visibilityBox");
    box.append("min").text = "-1 -2 -3";
    box.append("max").text = "1 2 3";
    Element& names = root.append("materialNames");
    names.append("name").text = "hull";
    names.append("name").text = "tracks";
    root.append("castsShadow").text = "true";
    root.append("metaData").append("author").text = "tests";
    return root;
}

void writeModelChain(const std::filesystem::path& res, std::size_t levels, bool loop) {
    auto resource = [](std::size_t i) { return "vehicles/tank/lod" + std::to_string(i) + "/Hull"; };
    for (std::size_t i = 0; i < levels; ++i) {
        std::filesystem::path folder = res / varn::platform::pathFromUtf8("vehicles/tank/lod" + std::to_string(i));
        std::filesystem::create_directories(folder);
        ModelFiles model = sampleModel("xyznuv", 12 + 4 * i, 6, 1);
        writeFile(folder / "Hull.primitives_processed", model.primitives);
        writeFile(folder / "Hull.visual_processed", model.visual);
        ModelObjectFields object{resource(i), false, std::nullopt, std::nullopt};
        if (i + 1 < levels || loop) {
            object.parent = resource(i + 1 < levels ? i + 1 : 0);
            object.extent = std::to_string(20 * (i + 1));
        }
        writeFile(folder / "Hull.model", packXml(modelObjectTree(object)));
    }
}

}  // namespace varn::test
