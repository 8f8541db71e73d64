// Model assembly: the visual's vocabulary and text rules, render sets cut into groups, streams, failures.
#include "tests/support/Capture.hpp"
#include "tests/support/ModelFiles.hpp"
#include "tests/support/PackedXml.hpp"
#include "tests/support/Process.hpp"
#include "varn/core/Error.hpp"
#include "varn/model/ModelForms.hpp"
#include "varn/xml/XmlUnpacker.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace varn;
using namespace varn::test;

namespace {

// Builds an element with text and no children, the form of most values in a visual.
Element text(std::string tag, std::string value) {
    Element e(std::move(tag));
    e.text = std::move(value);
    return e;
}

// Only x is set, so a vertex in a result tells which stored vertex it came from.
StoredVertex storedAt(float x) {
    StoredVertex v;
    v.position = {x, 0, 0};
    return v;
}

// A set of 14 stored vertices (x = 0..13) and 12 stored indices (0..11) with three group entries.
std::vector<SectionBytes> baseSections() {
    std::vector<StoredVertex> vertices;
    for (int i = 0; i < 14; ++i) {
        vertices.push_back(storedAt(static_cast<float>(i)));
    }
    std::vector<std::uint32_t> indices;
    for (std::uint32_t i = 0; i < 12; ++i) {
        // Position i stores i + 10, so the values run from 10 to 21 and show which position they
        // came from. Values above 13 name no stored vertex, and the reader still hands them on.
        indices.push_back(i + 10);
    }
    // Each group entry is first index, triangle count, first vertex, vertex count. Entry 1 fits
    // exactly: indices 6 to 11 and vertices 10 to 13. Entry 2 asks for 15 indices where 3 are left
    // and for 9 vertices where 2 are left.
    return {{"m.vertices", vertexSection("xyznuv", vertices)},
            {"m.indices", indexSection("list", indices, {{0, 1, 0, 3}, {6, 2, 10, 4}, {9, 5, 12, 9}})}};
}

// Makes one primitiveGroup per ordinal, in the order given, with an empty material and no origin.
// The ordinals choose entries of the group table in baseSections.
VisualSet baseSet(std::vector<std::uint32_t> ordinals = {0}) {
    VisualSet set{{"Scene Root"}, "m.vertices", "m.indices", std::nullopt, {}};
    for (std::uint32_t o : ordinals) {
        set.groups.push_back({o, {}, std::nullopt});
    }
    return set;
}

// The model together with what the reader printed; the trace matters only when debug was asked
// for.
struct Read {
    Primitive primitive;
    std::string trace;
};

// Reads through two memory streams whose names appear at the start of error messages, which the
// failure tests depend on.
Read readModel(const std::string& primitives, const std::string& visual, bool debug = false) {
    MemoryStream p(toBytes(primitives), "m.primitives");
    MemoryStream v(toBytes(visual), "m.visual");
    Read out;
    testing::internal::CaptureStdout();
    try {
        out.primitive = ModelReader(debug).read(p, v);
    } catch (...) {
        // The capture has to be closed before the error goes on. GoogleTest allows one capture of
        // standard output at a time, so an open one would stop the next call.
        testing::internal::GetCapturedStdout();
        throw;
    }
    out.trace = testing::internal::GetCapturedStdout();
    return out;
}

// Writes the visual as plain XML text. Tests of the packed form use the string overload above.
Read readModel(const std::vector<SectionBytes>& sections, const Element& visual, bool debug = false) {
    return readModel(primitivesFile(sections), toXmlText(visual), debug);
}

// Finds the geometry of the render set at a zero-based place among the render sets. The reference
// points into the tree, so edits through it change the visual that is read later.
Element& geometryOf(Element& visual, std::size_t set = 0) {
    std::size_t n = 0;
    for (Element& child : visual) {
        // The counter moves only for renderSet children, because the tag is tested first; other
        // children do not shift the place.
        if (child.tag == "renderSet" && n++ == set) {
            return *child.find("geometry");
        }
    }
    throw std::logic_error("no such render set");
}

Element& firstGroup(Element& visual) {
    return *geometryOf(visual).find("primitiveGroup");
}

}  // namespace

TEST(ModelRead, PackedAndPlainVisualsGiveTheSameModel) {
    ModelFiles plain = sampleModel("set3/xyznuvtbpc", 50, 40, 3, false, true);
    ModelFiles packed = sampleModel("set3/xyznuvtbpc", 50, 40, 3, true, true);
    // The primitives files must be equal and the visuals different, otherwise the comparison of
    // the two models would prove nothing about the packed form.
    ASSERT_EQ(plain.primitives, packed.primitives);
    ASSERT_NE(plain.visual, packed.visual);
    Primitive a = readModel(plain.primitives, plain.visual).primitive;
    Primitive b = readModel(packed.primitives, packed.visual).primitive;
    EXPECT_EQ(a, b);
    ASSERT_EQ(a.renderSets.size(), 1u);
    ASSERT_EQ(a.renderSets[0].groups.size(), 3u);
    const PrimitiveGroup& g = a.renderSets[0].groups[1];
    EXPECT_EQ(g.material.identifier, "material_1");
    EXPECT_EQ(g.material.diffuseMap, "maps/sample_1.dds");
    EXPECT_EQ(g.material.normalMap, "maps/sample_normal.dds");
    EXPECT_EQ(g.material.fx, "shaders/std_effects/lightonly.fx");
    EXPECT_EQ(g.vertices.size(), 17u);
    // 39 indices are 13 triangles, this group's share of the 40 triangles spread over three
    // groups.
    EXPECT_EQ(g.indices.size(), 39u);
    EXPECT_EQ(g.vertices[0].colour, (std::array<std::uint8_t, 4>{16, 128, 255, 0}));
    EXPECT_EQ(a.renderSets[0].nodes, (std::vector<std::optional<std::string>>{"Scene Root"}));
    EXPECT_EQ(a.boundingBox[0], (std::vector<double>{-1, -1, -1}));
    EXPECT_EQ(a.boundingBox[1], (std::vector<double>{1, 1, 1}));
    ASSERT_EQ(a.nodes.size(), 1u);
    EXPECT_EQ(a.nodes.begin()->key, "Scene Root");
    // Twelve numbers, row by row: three unit axes and a zero translation.
    EXPECT_EQ(a.nodes.at("Scene Root").transform, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(ModelRead, FilesReadLikeMemory) {
    ModelFiles model = sampleModel("xyznuviiiwwtb", 30, 20, 2, true, true);
    TempDir dir;
    writeFile(dir / "m.primitives", model.primitives);
    writeFile(dir / "m.visual", model.visual);
    FileStream p(dir / "m.primitives");
    FileStream v(dir / "m.visual");
    // The stream is moved away from its start on purpose: the reader has to find the file's
    // beginning whatever position it is handed.
    p.seek(7);
    EXPECT_EQ(ModelReader().read(p, v), readModel(model.primitives, model.visual).primitive);
}

TEST(ModelRead, GroupsCutTheSetsListsAndTrace) {
    // The ordinals are out of order, so the result shows that groups follow the visual and not the
    // table.
    Element visual = visualTree({baseSet({1, 2, 0})});
    Read r = readModel(baseSections(), visual, true);
    // Positions and sizes are printed in hexadecimal: 194 is 404 bytes, so the next section starts
    // at 4 + 404 = 408, printed as 198. The group lines give the range asked for, before it is
    // cut, as in 15 / 12 (9 - 24).
    EXPECT_EQ(r.trace,
              "== SECTIONS\n"
              "m.vertices position 4 size 194\n"
              "m.indices position 198 size 90\n"
              "== VERTICES\n"
              "type xyznuv subtype none count 14 stride 24\n"
              "== INDICES\n"
              "groups 3 indices 12 stride 2 type list\n"
              "group indices 6 / 12 (6 - 12)\n"
              "group vertices 4 / 14 (10 - 14)\n"
              "group indices 15 / 12 (9 - 24)\n"
              "group vertices 9 / 14 (12 - 21)\n"
              "group indices 3 / 12 (0 - 3)\n"
              "group vertices 3 / 14 (0 - 3)\n");
    const auto& groups = r.primitive.renderSets[0].groups;
    // Stored indices 10..21 with each triangle reversed; group 1 takes indices 6..11 and vertices 10..13.
    EXPECT_EQ(groups[0].indices, (std::vector<std::int64_t>{8, 7, 6, 11, 10, 9}));
    ASSERT_EQ(groups[0].vertices.size(), 4u);
    EXPECT_EQ((*groups[0].vertices[0].position)[0], 10.0);
    // Ranges past the end are cut there: indices 9..11 (stored 19..21), vertices 12..13.
    EXPECT_EQ(groups[1].indices, (std::vector<std::int64_t>{9, 8, 7}));
    ASSERT_EQ(groups[1].vertices.size(), 2u);
    EXPECT_EQ((*groups[1].vertices[1].position)[0], 13.0);
    // The first vertex of entry 0 is 0, so only the turning round is visible here.
    EXPECT_EQ(groups[2].indices, (std::vector<std::int64_t>{12, 11, 10}));
    EXPECT_FALSE(groups[2].origin);
}

TEST(ModelRead, StreamsAttachByVertex) {
    std::vector<std::array<std::uint8_t, 4>> colours;
    std::vector<std::array<float, 2>> uvs;
    // 15 entries for 14 vertices: a stream may be longer than the vertex list, while the end of
    // this test shows that one entry too few is an error.
    for (std::uint8_t i = 0; i < 15; ++i) {
        colours.push_back({i, 1, 2, 3});
        uvs.push_back({static_cast<float>(i), 0.5f});
    }
    struct Case {
        std::optional<std::string> section;  // the stream section's bytes; absent: not in the file
        bool colour;
        bool uv2;
    };
    // The last three cases read without error and attach nothing: a stream with no entries, one of
    // a kind that is neither colour nor uv2, and a name that is not in the file.
    const Case cases[] = {
        {colourStream(colours), true, false}, {colourStream(colours, false), true, false},
        {uv2Stream(uvs), false, true},        {uv2Stream(uvs, false), false, true},
        {colourStream({}), false, false},     {streamSection("BPVSx", "normals", 15, ""), false, false},
        {std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        std::vector<SectionBytes> sections = baseSections();
        if (c.section) {
            sections.push_back({"m.stream", *c.section});
        }
        VisualSet set = baseSet({1});
        // The blank and the line break around the name must be trimmed before the section is
        // looked up.
        set.stream = " m.stream\n";
        Primitive p = readModel(sections, visualTree({set})).primitive;
        // Table entry 1 starts at vertex 10, so the group's third vertex is stored vertex 12 and
        // must take stream entry 12, not entry 2.
        const Vertex& v = p.renderSets[0].groups[0].vertices[2];
        EXPECT_EQ(v.colour.has_value(), c.colour);
        EXPECT_EQ(v.uv2.has_value(), c.uv2);
        if (c.colour) {
            EXPECT_EQ(v.colour, (std::array<std::uint8_t, 4>{12, 1, 2, 3}));
        }
        if (c.uv2) {
            EXPECT_EQ(v.uv2, (std::array<double, 2>{12, 0.5}));
        }
    }
    std::vector<SectionBytes> sections = baseSections();
    // 13 entries leave the last of the 14 vertices without a value. Unlike an empty stream, which
    // is ignored, this fails, and the message gives both counts.
    colours.resize(13);
    sections.push_back({"m.stream", colourStream(colours)});
    VisualSet set = baseSet();
    set.stream = "m.stream";
    EXPECT_NE(varn::test::errorText([&] {
                  readModel(sections, visualTree({set}));
              }).find("stream section 'm.stream' has 13 entries for the 14 vertices of 'm.vertices'"),
              std::string::npos);
}

// Older files keep colour and uv2 streams as bare entries; the section's name says which, its length must be
// exactly one entry per vertex, and anything else keeps the error of the headed form.
TEST(ModelRead, HeaderlessStreams) {
    std::vector<std::array<std::uint8_t, 4>> colours;
    std::vector<std::array<std::uint8_t, 4>> letters;  // entries that read as a valid but unknown type name
    std::vector<std::array<float, 2>> uvs;
    for (std::uint8_t i = 0; i < 20; ++i) {
        colours.push_back({static_cast<std::uint8_t>(0x80 + i), 0xFF, 0xC3, 7});
        letters.push_back({'A', 'B', static_cast<std::uint8_t>('a' + i), 'D'});
        uvs.push_back({static_cast<float>(i), 0.25f});
    }
    auto first = [](auto list, std::size_t n) { return decltype(list)(list.begin(), list.begin() + n); };
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::array<std::uint8_t, 4>> colour;  // of vertex 12
        std::optional<std::array<double, 2>> uv2;
        std::string error;
    };
    const Case cases[] = {
        {"m.colour", headerlessColourStream(first(colours, 14)), colours[12], std::nullopt, ""},
        {"M.COLOUR", headerlessColourStream(first(letters, 14)), letters[12], std::nullopt, ""},
        {"m.uv2", headerlessUv2Stream(first(uvs, 14)), std::nullopt, std::array<double, 2>{12, 0.25}, ""},
        {"m.colour", headerlessColourStream(first(colours, 20)), std::nullopt, std::nullopt,
         "stream type is not valid UTF-8"},
        {"m.uv2", headerlessColourStream(first(colours, 14)), std::nullopt, std::nullopt, "truncated"},
        {"m.stream", headerlessColourStream(first(colours, 14)), std::nullopt, std::nullopt, "truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.bytes.size()));
        std::vector<SectionBytes> sections = baseSections();
        sections.push_back({c.name, c.bytes});
        VisualSet set = baseSet({1});
        set.stream = c.name;
        if (!c.error.empty()) {
            std::string message = varn::test::errorText([&] { readModel(sections, visualTree({set})); });
            EXPECT_NE(message.find(c.error), std::string::npos) << message;
            continue;
        }
        const auto model = readModel(sections, visualTree({set}));
        const Vertex& v = model.primitive.renderSets[0].groups[0].vertices[2];
        EXPECT_EQ(v.colour, c.colour);
        EXPECT_EQ(v.uv2, c.uv2);
    }
}

// A render set of a vertex format varn does not know fails the model, or, when the caller asks, is left out with
// one warning that names the format and the set.
TEST(ModelRead, UnknownVertexFormats) {
    std::vector<SectionBytes> sections = baseSections();
    sections.push_back({"wire.vertices", vertexSection("xyznuvr", std::nullopt, 2, std::string(72, '\x01'))});
    VisualSet wire = baseSet({0});
    wire.vertices = "wire.vertices";
    Element visual = visualTree({wire, baseSet({1})});
    std::string primitives = primitivesFile(sections);
    std::string text = toXmlText(visual);

    EXPECT_NE(varn::test::errorText([&] { readModel(primitives, text); }).find("unknown vertex format 'xyznuvr'"),
              std::string::npos);
    CapturedDiagnostics said;
    ModelReader reader(ModelReadOptions{.diagnostics = &said, .skipUnknownFormats = true});
    Primitive model = reader.read(toBytes(primitives), "m.primitives", toBytes(text), "m.visual");
    ASSERT_EQ(model.renderSets.size(), 1u);
    EXPECT_EQ(model.renderSets[0].groups[0].vertices.size(), 4u);
    ASSERT_EQ(said.warnings().size(), 1u);
    EXPECT_EQ(said.warnings()[0].message,
              "renderSet 0: vertex section 'wire.vertices': unknown vertex format 'xyznuvr'; the render set is left "
              "out");
    EXPECT_EQ(said.warnings()[0].file, "m.primitives");

    // Other failures of the section still end the model.
    sections.back().data = vertexSection("xyznuv", std::nullopt, 5, "");
    EXPECT_NE(varn::test::errorText([&] {
                  reader.read(toBytes(primitivesFile(sections)), "m.primitives", toBytes(text), "m.visual");
              }).find("truncated"),
              std::string::npos);
}

TEST(ModelRead, SectionsSharedBySetsDecodeEachTime) {
    // Both sets name the same sections. Decoding moves a section's stream to its end, so the
    // second set works only if reading starts again at the beginning. The sets pick different
    // entries, which give 4 and 3 vertices.
    Primitive p = readModel(baseSections(), visualTree({baseSet({1}), baseSet({0})})).primitive;
    ASSERT_EQ(p.renderSets.size(), 2u);
    EXPECT_EQ(p.renderSets[0].groups[0].vertices.size(), 4u);
    EXPECT_EQ(p.renderSets[1].groups[0].vertices.size(), 3u);
}

TEST(ModelRead, TextRules) {
    // Each case edits a new copy of the base visual and then looks at the model read from it; the
    // name also decides whether the packed form is tried.
    struct Case {
        std::string name;
        std::function<void(Element&)> edit;
        std::function<void(const Primitive&)> check;
    };
    auto material = [](const Primitive& p) { return p.renderSets.at(0).groups.at(0).material; };
    auto addToMaterial = [](std::vector<Element> children) {
        // The children are captured by value because the returned edit runs long after the call
        // that made it.
        return [children](Element& v) {
            Element& m = *firstGroup(v).find("material");
            m.children.insert(m.children.end(), children.begin(), children.end());
        };
    };
    // A property element holds its name as its own text and its value in a child whose tag is the
    // type. With no value the child is there but has no text, which differs from an empty text.
    auto property = [](std::string name, std::string tag, std::optional<std::string> value) {
        Element e = text("property", std::move(name));
        Element& child = e.append(std::move(tag));
        child.text = std::move(value);
        return e;
    };
    const Case cases[] = {
        {"bounding box untrimmed", [](Element& v) { v.find("boundingBox")->find("min")->text = "1.5 -2 3e2"; },
         [](const Primitive& p) {
             // Exponents are accepted, so 3e2 reads as 300.
             EXPECT_EQ(p.boundingBox[0], (std::vector<double>{1.5, -2, 300}));
         }},
        {"transform text", [](Element& v) { v.find("node")->find("transform")->text = "\n 1 2 3 4 \t"; },
         [](const Primitive& p) {
             // Blanks around the text are trimmed, and the count is not fixed at twelve: four
             // numbers give a transform of four.
             EXPECT_EQ(p.nodes.at("Scene Root").transform, (std::vector<double>{1, 2, 3, 4}));
         }},
        {"transform rows",
         [](Element& v) {
             Element& t = *v.find("node")->find("transform");
             // A text of blanks only does not count as a transform, so the reader goes on to the
             // rows. Each row is trimmed, as row3 shows.
             t.text = "  ";
             t.children = {text("row0", "1 0 0"), text("row1", "0 1 0"), text("row2", "0 0 1"),
                           text("row3", " 5 6 7 ")};
         },
         [](const Primitive& p) {
             EXPECT_EQ(p.nodes.at("Scene Root").transform, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 6, 7}));
         }},
        {"child nodes keep their first place",
         [](Element& v) {
             Element& root = *v.find("node");
             // The third identifier is b once trimmed, so it replaces the first child's transform
             // with 3, while b keeps its place ahead of a.
             for (auto [id, t] : {std::pair{"b", "1"}, std::pair{"a", "2"}, std::pair{" b ", "3"}}) {
                 Element& child = root.append("node");
                 child.children = {text("identifier", id), text("transform", t)};
             }
         },
         [](const Primitive& p) {
             const SceneNode& root = p.nodes.at("Scene Root");
             ASSERT_EQ(root.children.size(), 2u);
             EXPECT_EQ(root.children.begin()->key, "b");
             EXPECT_EQ(root.children.at("b").transform, (std::vector<double>{3}));
             EXPECT_EQ(root.children.at("a").transform, (std::vector<double>{2}));
         }},
        {"textures",
         addToMaterial({property("diffuseMap", "Texture", " a.tga.tga "), property("specularMap", "Texture", "A.TGA"),
                        property("normalMap", "Texture", "crate.tga"), property("diffuseMap2", "Texture", "x.tgax"),
                        property("other", "Texture", "y.tga")}),
         [&](const Primitive& p) {
             // The value is trimmed and each .tga in it becomes .dds, not only one at the end:
             // a.tga.tga gives a.dds.dds and x.tgax gives x.ddsx. Upper case is left alone, and a
             // property with an unknown name causes no error.
             Material m = material(p);
             EXPECT_EQ(m.diffuseMap, "a.dds.dds");
             EXPECT_EQ(m.specularMap, "A.TGA");
             EXPECT_EQ(m.normalMap, "crate.dds");
             EXPECT_EQ(m.diffuseMap2, "x.ddsx");
         }},
        {"values",
         addToMaterial({property("doubleSided", "Bool", " TRUE "), property("alphaReference", "Int", std::nullopt),
                        text("fx", "first"), text("fx", " second "), text("identifier", "  crate \n"),
                        text("collisionFlags", " 0x10 "), text("materialKind", "7")}),
         [&](const Primitive& p) {
             // Bool text is trimmed and compared without regard to case, an Int without text is 0,
             // and of two fx elements the later one counts. collisionFlags stays text, so 0x10 is
             // not turned into a number.
             Material m = material(p);
             EXPECT_EQ(m.doubleSided, 1);
             EXPECT_EQ(m.alphaReference, 0);
             EXPECT_EQ(m.fx, "second");
             EXPECT_EQ(m.identifier, "crate");
             EXPECT_EQ(m.collisionFlags, "0x10");
             EXPECT_EQ(m.materialKind, "7");
         }},
        {"more values",
         addToMaterial({property("doubleSided", "Bool", "yes"), property("alphaReference", "Int", " 128 ")}),
         [&](const Primitive& p) {
             // A word other than true or 1 reads as false and is no error.
             EXPECT_EQ(material(p).doubleSided, 0);
             EXPECT_EQ(material(p).alphaReference, 128);
         }},
        {"origin and node names",
         [](Element& v) {
             // The origin is trimmed before it is split, unlike the bounding box, where a blank in
             // front is an error.
             firstGroup(v).children.push_back(text("groupOrigin", " 1 2 3 "));
             Element& set = *v.find("renderSet");
             // Both inserts go to the front, so the padded name added last comes first. Node names
             // keep their blanks, and a node without text gives an empty optional, not an empty
             // string.
             set.children.insert(set.children.begin(), Element("node"));
             set.children.insert(set.children.begin(), text("node", " padded "));
         },
         [](const Primitive& p) {
             EXPECT_EQ(p.renderSets[0].groups[0].origin, (std::vector<double>{1, 2, 3}));
             EXPECT_EQ(p.renderSets[0].nodes,
                       (std::vector<std::optional<std::string>>{" padded ", std::nullopt, "Scene Root"}));
         }},
        {"no render sets",
         [](Element& v) { erase_if(v.children, [](const Element& e) { return e.tag == "renderSet"; }); },
         [](const Primitive& p) { EXPECT_TRUE(p.renderSets.empty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case, since the edits change it in place.
        Element visual = visualTree({baseSet()});
        c.edit(visual);
        c.check(readModel(baseSections(), visual).primitive);
        // The packed builder stores an absent text as an empty string, which is no integer.
        if (c.name != "values" && c.name != "origin and node names") {
            // The same edited tree in packed form must pass the same check, so the text rules do
            // not depend on how the visual is stored.
            c.check(readModel(primitivesFile(baseSections()), packXml(visual)).primitive);
        }
    }
}

TEST(ModelRead, Failures) {
    // The message needs to be only a part of the error text, so a case can leave out the file and
    // element names in front of it.
    struct Case {
        std::function<void(Element&)> edit;
        std::string message;
    };
    auto drop = [](std::string path) {
        return [path](Element& v) {
            Element* parent = &v;
            std::string rest = path;
            // Walks down to the parent of the last name: for boundingBox/max the parent becomes
            // boundingBox and rest becomes max, which is then erased. Each step takes the child
            // that find returns, so the path must exist in the base visual.
            for (std::size_t slash; (slash = rest.find('/')) != std::string::npos; rest = rest.substr(slash + 1)) {
                parent = parent->find(rest.substr(0, slash));
            }
            erase_if(parent->children, [&](const Element& e) { return e.tag == rest; });
        };
    };
    // Wraps an edit so that it is given the first primitiveGroup and not the root.
    auto groupEdit = [](std::function<void(Element&)> f) { return [f](Element& v) { f(firstGroup(v)); }; };
    // Numbers in a list are split at single blanks, so a double blank, a leading blank and an
    // absent text each leave an empty piece. Ordinals count from 0, so with three table entries 3
    // is the first one outside; -1 is read as a number and refused by the same range check.
    const Case cases[] = {
        {drop("node"), "m.visual: visual: missing element 'node'"},
        {drop("node/transform"), "m.visual: node: missing element 'transform'"},
        {[](Element& v) { v.find("node")->find("transform")->children.pop_back(); },
         "m.visual: node transform: missing element 'row3'"},
        {drop("boundingBox/max"), "m.visual: boundingBox: missing element 'max'"},
        {[](Element& v) { v.find("boundingBox")->find("min")->text = "1  2 3"; },
         "m.visual: boundingBox/min: '1  2 3' is not a list of numbers separated by single blanks (an empty piece)"},
        {[](Element& v) { v.find("boundingBox")->find("min")->text = " 1 2 3"; }, "(an empty piece)"},
        {[](Element& v) { v.find("boundingBox")->find("min")->text.reset(); }, "(an empty piece)"},
        {[](Element& v) { v.find("boundingBox")->find("min")->text = "1 x 3"; }, "('x')"},
        {[](Element& v) {
             // The child has a transform but no identifier, so the error is about the name that
             // would be its key.
             Element& child = v.find("node")->append("node");
             child.children = {text("transform", "1")};
         },
         "m.visual: child node: missing element 'identifier'"},
        {drop("renderSet/geometry"), "m.visual: renderSet 0: missing element 'geometry'"},
        {drop("renderSet/geometry/primitive"), "m.visual: renderSet 0/geometry: missing element 'primitive'"},
        {[](Element& v) { geometryOf(v).find("vertices")->text = "other.vertices"; },
         "m.primitives: vertex section 'other.vertices' of renderSet 0 is not in the primitives file"},
        {groupEdit([](Element& g) { g.children.clear(); }),
         "m.visual: renderSet 0 primitiveGroup 0: primitiveGroup: missing element 'material'"},
        {groupEdit([](Element& g) { g.text = "3"; }),
         "m.visual: renderSet 0 primitiveGroup 0: group ordinal 3 is outside the group table of 'm.indices' (3 "
         "entries)"},
        {groupEdit([](Element& g) { g.text = "-1"; }), "group ordinal -1 is outside the group table"},
        {groupEdit([](Element& g) { g.text = "1.0"; }), "group ordinal '1.0' is not an integer"},
        {groupEdit([](Element& g) { g.text.reset(); }), "group ordinal '' is not an integer"},
        {groupEdit([](Element& g) { g.children.push_back(text("groupOrigin", "1 2  3")); }),
         "groupOrigin: '1 2  3' is not a list"},
        {groupEdit([](Element& g) { g.find("material")->children.push_back(text("property", "diffuseMap")); }),
         "material property 'diffuseMap': missing element 'Texture'"},
        {groupEdit([](Element& g) {
             Element p = text("property", "alphaReference");
             // A text of blanks is an error here, while an Int element with no text at all reads
             // as 0.
             p.children.push_back(text("Int", "  "));
             g.find("material")->children.push_back(p);
         }),
         "material property 'alphaReference': '  ' is not an integer"},
    };
    for (const Case& c : cases) {
        Element visual = visualTree({baseSet()});
        c.edit(visual);
        std::string message = varn::test::errorText([&] { readModel(baseSections(), visual); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

TEST(ModelRead, BrokenSectionsNameTheSection) {
    std::vector<SectionBytes> sections = baseSections();
    // The vertex data needs 14 * 24 = 336 bytes, and taking five off the end leaves the 331 given
    // in the message.
    sections[0].data.resize(sections[0].data.size() - 5);
    EXPECT_EQ(varn::test::errorText([&] { readModel(sections, visualTree({baseSet()})); }),
              "m.primitives: offset 0x180: vertex section 'm.vertices': truncated: 14 vertices of 'xyznuv' (24 bytes "
              "each) need 336 bytes, 331 left");
    // Position 0 means the text starts with the visual's name: a fault in the XML has to point at
    // that file and not at the primitives.
    EXPECT_EQ(
        varn::test::errorText([&] { readModel(primitivesFile(baseSections()), "<root><node>"); }).find("m.visual"), 0u);
}

TEST(ModelRead, EveryPrefixAndPatchOfAPrimitivesFileEndsCleanly) {
    ModelFiles model = sampleModel("xyznuviiiwwtb", 12, 8, 2, true, true);
    // Covers each shorter length, the empty file included, but not the full file. Every cut has to
    // raise the library's own error type.
    for (std::size_t cut = 0; cut < model.primitives.size(); ++cut) {
        EXPECT_THROW(readModel(model.primitives.substr(0, cut), model.visual), Error) << cut;
    }
    for (std::size_t at = 0; at < model.primitives.size(); ++at) {
        // One step up, one step down and a flipped top bit for each byte, which disturbs counts,
        // lengths and names in turn.
        for (int delta : {1, -1, 0x80}) {
            std::string patched = model.primitives;
            patched[at] = static_cast<char>(patched[at] + delta);
            // A changed byte may still give a readable model, so success and Error are both
            // accepted. An exception of another type would leave the test and fail it.
            try {
                readModel(patched, model.visual);
            } catch (const Error&) {
            }
        }
    }
}

TEST(ModelRead, FreeValueReaders) {
    EXPECT_EQ(readBool("1"), 1);
    EXPECT_EQ(readBool(" true\n"), 1);
    EXPECT_EQ(readBool("0"), 0);
    // The whole trimmed word has to match; starting with true is not enough.
    EXPECT_EQ(readBool("truex"), 0);
    // An absent value is 0, but an empty text, checked below, is an error.
    EXPECT_EQ(readInt(std::nullopt), 0);
    EXPECT_EQ(readInt(" -42 "), -42);
    EXPECT_EQ(readInt("+7"), 7);
    EXPECT_THROW(readInt(""), Error);
    EXPECT_THROW(readInt("1 2"), Error);
    // Twenty nines do not fit in 64 bits, and the reader must fail and not wrap round or stop at
    // the largest value.
    EXPECT_THROW(readInt("99999999999999999999"), Error);
}

TEST(ModelRead, VisualsThatRepeatVerticesWithoutEndFail) {
    // Each render set takes all 3000 vertices again; 120 of them would pass the limit for a file of 72 KB.
    ModelFiles model = sampleModel("xyznuv", 3000, 10, 1, false);
    // Uses the section names that sampleModel gives its file, with no nodes and a single group on
    // table entry 0.
    VisualSet set{{}, "sample.vertices", "sample.indices", std::nullopt, {{0, {}, std::nullopt}}};
    // Twenty sets make 60000 vertices out of 3000 stored ones and must still be read: sharing
    // sections is allowed, and only the total is limited.
    EXPECT_NO_THROW(readModel(model.primitives, toXmlText(visualTree(std::vector<VisualSet>(20, set)))));
    // 120 sets would make 360000 vertices. The expected text says would take, so the total is
    // worked out ahead and reported as an error.
    EXPECT_NE(varn::test::errorText([&] {
                  readModel(model.primitives, toXmlText(visualTree(std::vector<VisualSet>(120, set))));
              }).find("would take more than 68 MB"),
              std::string::npos);
}
