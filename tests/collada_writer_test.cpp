#include "tests/ColladaCheck.hpp"
#include "tests/support/ModelFiles.hpp"
#include "tests/support/Process.hpp"
#include "varn/collada/ColladaForms.hpp"
#include "varn/core/Error.hpp"
#include "varn/model/ModelWriterForms.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>

namespace varn {
namespace {

Vertex vertex(double x, double y, double z) {
    Vertex v;
    // Position, normal and uv are all set because the writer refuses a vertex that lacks one of
    // them; tests of that refusal reset a field afterwards.
    v.position = {x, y, z};
    v.normal = {0.0, 0.5, 1.0};
    v.uv = {x, 1 - y};
    return v;
}

PrimitiveGroup group(std::optional<std::string> identifier, std::size_t vertexCount,
                     std::vector<std::int64_t> indices) {
    PrimitiveGroup out;
    out.material.identifier = std::move(identifier);
    // Vertices zigzag along x: (0, 0, 0.25), (1, 1, 0.25), (2, 0, 0.25) and so on. As uv is (x, 1
    // - y), these get (0, 1), (1, 0) and (2, 1).
    for (std::size_t i = 0; i < vertexCount; ++i) {
        out.vertices.push_back(vertex(static_cast<double>(i), static_cast<double>(i % 2), 0.25));
    }
    // The indices are stored unchecked, so a caller can pass leftover ones.
    out.indices = std::move(indices);
    return out;
}

// Two render sets: a textured "crate" group; a group without identifier (its material is named like its
// geometry) whose seventh index is left over; and in the second set another "crate" with only a normal map.
Primitive crateModel() {
    // Six indices over four vertices make two triangles that share the edge between vertices 1 and
    // 2.
    PrimitiveGroup crate = group("crate", 4, {0, 1, 2, 2, 1, 3});
    crate.material.diffuseMap = "maps/crate.dds";
    crate.material.specularMap = "maps/crate_spec.dds";
    // Four indices give 4 / 3 = 1 whole triangle, and the remaining index must not reach the
    // output.
    PrimitiveGroup plain = group(std::nullopt, 3, {0, 1, 2, 0});
    // This repeats the material name of the first group in another render set, which forces the
    // writer to tell the two materials apart by id while their names stay equal.
    PrimitiveGroup again = group("crate", 3, {2, 1, 0});
    again.material.normalMap = "maps/crate_norm.dds";
    Primitive primitive;
    primitive.renderSets.push_back({{}, {crate, plain}});
    primitive.renderSets.push_back({{}, {again}});
    return primitive;
}

pugi::xml_document load(const std::filesystem::path& file) {
    pugi::xml_document xml;
    pugi::xml_parse_result result = xml.load_file(file.c_str());
    // A failed parse is recorded without stopping, as the fatal ASSERT macros need a function that
    // returns void. The caller goes on and its own checks fail too.
    EXPECT_TRUE(result) << result.description();
    return xml;
}

pugi::xml_node at(const pugi::xml_document& xml, const std::string& xpath) {
    pugi::xml_node node = xml.select_node(xpath.c_str()).node();
    // When nothing matches, a null node is returned. pugixml gives empty names and values for it,
    // so the comparison fails instead of crashing.
    EXPECT_TRUE(node) << xpath;
    return node;
}

std::string attr(const pugi::xml_document& xml, const std::string& xpath, const char* name) {
    return at(xml, xpath).attribute(name).value();
}

std::vector<std::string> values(const pugi::xml_document& xml, const std::string& xpath) {
    std::vector<std::string> out;
    for (const pugi::xpath_node& node : xml.select_nodes(xpath.c_str())) {
        // A path ending in an attribute, such as //geometry/@id, yields results that hold an
        // attribute and no node; other paths yield elements, whose text is taken.
        out.emplace_back(node.attribute() ? node.attribute().value() : node.node().child_value());
    }
    return out;
}

using Strings = std::vector<std::string>;

TEST(ColladaModelWriter, WritesTheDocumentTheNamesDescribe) {
    varn::test::TempDir dir;
    // Materials are on, "tex/" is the texture base, the empty mapping leaves the default one in
    // place, and the scale flips z besides doubling x.
    ColladaModelWriter writer(true, false, false, "tex/", {}, false, std::array<double, 3>{2.0, 1.0, -1.0});
    std::string file = (dir / "crate.dae").string();
    // Materials are stored inside the document, so no second file is written: the given name is
    // ignored and the returned one is empty.
    EXPECT_EQ(writer.write(crateModel(), file, "ignored.mtl"), WrittenFiles(file, ""));
    pugi::xml_document xml = load(file);

    EXPECT_EQ(values(xml, "//geometry/@id"), (Strings{"set_0_group_0", "set_0_group_1", "set_1_group_0"}));
    EXPECT_EQ(values(xml, "//geometry/@name"), values(xml, "//geometry/@id"));
    EXPECT_EQ(values(xml, "//geometry[@id='set_0_group_0']//source/@id"),
              (Strings{"set_0_group_0_verts", "set_0_group_0_normals", "set_0_group_0_uv"}));
    EXPECT_EQ(values(xml, "//source[@id='set_0_group_0_verts']//param/@name"), (Strings{"X", "Y", "Z"}));
    EXPECT_EQ(values(xml, "//source[@id='set_0_group_0_uv']//param/@name"), (Strings{"S", "T"}));
    // Scale on positions and normals, not on texture coordinates.
    EXPECT_EQ(values(xml, "//source[@id='set_0_group_1_verts']/float_array"),
              (Strings{"0.000000 0.000000 -0.250000 2.000000 1.000000 -0.250000 4.000000 0.000000 -0.250000"}));
    // The normal (0, 0.5, 1) becomes (0, 0.5, -1): it is scaled like a position and not brought to
    // unit length.
    EXPECT_EQ(values(xml, "//source[@id='set_0_group_1_normals']/float_array"),
              (Strings{"0.000000 0.500000 -1.000000 0.000000 0.500000 -1.000000 0.000000 0.500000 -1.000000"}));
    EXPECT_EQ(values(xml, "//source[@id='set_0_group_1_uv']/float_array"),
              (Strings{"0.000000 1.000000 1.000000 0.000000 2.000000 1.000000"}));

    const std::string crateTriangles = "//geometry[@id='set_0_group_0']//triangles";
    EXPECT_EQ(attr(xml, crateTriangles, "material"), "crate_ref");
    EXPECT_EQ(attr(xml, crateTriangles, "count"), "2");
    // Each index is written three times, once for each input offset, because position, normal and
    // uv share one numbering. The six indices 0 1 2 2 1 3 therefore give 18 numbers.
    EXPECT_EQ(values(xml, crateTriangles + "/p"), (Strings{"0 0 0 1 1 1 2 2 2 2 2 2 1 1 1 3 3 3"}));
    EXPECT_EQ(values(xml, crateTriangles + "/input/@semantic"), (Strings{"VERTEX", "NORMAL", "TEXCOORD"}));
    EXPECT_EQ(values(xml, crateTriangles + "/input/@offset"), (Strings{"0", "1", "2"}));
    EXPECT_EQ(values(xml, crateTriangles + "/input/@source"),
              (Strings{"#set_0_group_0-vertices", "#set_0_group_0_normals", "#set_0_group_0_uv"}));
    // The triangles reach the positions in two steps: their VERTEX input names the vertices
    // element, and that one names the source.
    EXPECT_EQ(attr(xml, "//geometry[@id='set_0_group_0']//vertices/input", "source"), "#set_0_group_0_verts");
    EXPECT_EQ(values(xml, "//geometry[@id='set_0_group_1']//triangles/p"), (Strings{"0 0 0 1 1 1 2 2 2"}));
    // A group without an identifier takes its geometry's name for the material, here with the
    // "_ref" ending of a symbol.
    EXPECT_EQ(attr(xml, "//geometry[@id='set_0_group_1']//triangles", "material"), "set_0_group_1_ref");

    // Textures: diffuse first, then specular; paths through the default mapping.
    EXPECT_EQ(values(xml, "//image/@id"), (Strings{"img_0", "img_1"}));
    // Four maps are set in the model's first and last groups, counting the normal map, but only
    // diffuse and specular maps become images.
    EXPECT_EQ(values(xml, "//image/init_from"), (Strings{"tex/maps/crate.dds", "tex/maps/crate_spec.dds"}));
    EXPECT_EQ(values(xml, "//effect[@id='crate_effect']//newparam/@sid"),
              (Strings{"surface_0", "sampler_0", "surface_1", "sampler_1"}));
    // The chain runs from the phong texture to a sampler, from there to a surface and on to the
    // image, each link by the number the texture was given.
    EXPECT_EQ(values(xml, "//effect[@id='crate_effect']//surface/init_from"), (Strings{"img_0", "img_1"}));
    EXPECT_EQ(values(xml, "//effect[@id='crate_effect']//sampler2D/source"), (Strings{"surface_0", "surface_1"}));
    EXPECT_EQ(attr(xml, "//effect[@id='crate_effect']//phong/diffuse/texture", "texture"), "sampler_0");
    EXPECT_EQ(attr(xml, "//effect[@id='crate_effect']//phong/diffuse/texture", "texcoord"), "UV");
    EXPECT_EQ(attr(xml, "//effect[@id='crate_effect']//phong/specular/texture", "texture"), "sampler_1");

    // Ids made unique: the nameless material meets its geometry's id, the second "crate" the first one. Names
    // and symbols keep the plain material name.
    EXPECT_EQ(values(xml, "//effect/@id"), (Strings{"crate_effect", "set_0_group_1_effect", "crate_effect-1"}));
    EXPECT_EQ(values(xml, "//material/@id"), (Strings{"crate", "set_0_group_1-1", "crate-1"}));
    EXPECT_EQ(values(xml, "//material/@name"), (Strings{"crate", "set_0_group_1", "crate"}));
    EXPECT_EQ(values(xml, "//material/instance_effect/@url"),
              (Strings{"#crate_effect", "#set_0_group_1_effect", "#crate_effect-1"}));
    // With neither a diffuse nor a specular map, the effect falls back to plain colours, and a
    // normal map alone adds no parameters.
    EXPECT_EQ(values(xml, "//effect[@id='crate_effect-1']//phong/*/color"),
              (Strings{"0.500000 0.500000 0.000000 1.000000", "0.000000 0.000000 0.000000 1.000000"}));
    EXPECT_EQ(values(xml, "//effect[@id='crate_effect-1']//newparam"), Strings{});

    EXPECT_EQ(attr(xml, "//library_visual_scenes/visual_scene", "id"), "myscene");
    EXPECT_EQ(values(xml, "//visual_scene[@id='myscene']/node/@id"), (Strings{"node0"}));
    EXPECT_EQ(values(xml, "//node[@id='node0']/instance_geometry/@url"),
              (Strings{"#set_0_group_0", "#set_0_group_1", "#set_1_group_0"}));
    // Two geometries use the symbol "crate_ref" for different materials. That works because a
    // symbol is bound within its own instance_geometry; the targets below tell the materials
    // apart.
    EXPECT_EQ(values(xml, "//instance_geometry//instance_material/@symbol"),
              (Strings{"crate_ref", "set_0_group_1_ref", "crate_ref"}));
    EXPECT_EQ(values(xml, "//instance_geometry//instance_material/@target"),
              (Strings{"#crate", "#set_0_group_1-1", "#crate-1"}));
    EXPECT_EQ(attr(xml, "/COLLADA/scene/instance_visual_scene", "url"), "#myscene");
    EXPECT_EQ(writer.textureCounter, 2);

    // No clock or other state in the bytes: a fresh writer gives the same document.
    ColladaModelWriter again(true, false, false, "tex/", {}, false, std::array<double, 3>{2.0, 1.0, -1.0});
    again.write(crateModel(), (dir / "again.dae").string());
    EXPECT_EQ(varn::test::readFileText(dir / "again.dae"), varn::test::readFileText(file));
}

TEST(ColladaModelWriter, MaterialOffWritesGeometryOnly) {
    varn::test::TempDir dir;
    ColladaModelWriter writer;
    writer.write(crateModel(), (dir / "plain.dae").string());
    pugi::xml_document xml = load(dir / "plain.dae");

    for (const char* library : {"library_images", "library_effects", "library_materials"}) {
        EXPECT_FALSE(xml.child("COLLADA").child(library)) << library;
    }
    // The triangles keep their material symbols although nothing binds them, which the schema
    // check below accepts.
    EXPECT_EQ(values(xml, "//triangles/@material"), (Strings{"crate_ref", "set_0_group_1_ref", "crate_ref"}));
    EXPECT_EQ(values(xml, "//bind_material"), Strings{});
    EXPECT_EQ(values(xml, "//node[@id='node0']/instance_geometry/@url").size(), 3u);
    EXPECT_EQ(writer.textureCounter, 0);
    VARN_EXPECT_TOOL_PASSES(varn::test::schemaCheck(dir / "plain.dae"));
}

TEST(ColladaModelWriter, TextureNumbersRunOnAcrossWrites) {
    varn::test::TempDir dir;
    Strings mapped;
    // A given mapping replaces the default one, so the base "unused/" does not show up in the
    // paths. The lambda also records its calls to prove their order.
    ColladaModelWriter writer(true, false, false, "unused/", [&](const std::string& texture, const std::string& type) {
        mapped.push_back(type + ":" + texture);
        return "mapped/" + texture;
    });
    // The first write uses numbers 0 and 1, so the second must begin at 2.
    writer.write(crateModel(), (dir / "first.dae").string());
    writer.write(crateModel(), (dir / "second.dae").string());
    pugi::xml_document xml = load(dir / "second.dae");

    EXPECT_EQ(values(xml, "//image/@id"), (Strings{"img_2", "img_3"}));
    EXPECT_EQ(values(xml, "//image/init_from"), (Strings{"mapped/maps/crate.dds", "mapped/maps/crate_spec.dds"}));
    EXPECT_EQ(values(xml, "//newparam/@sid"), (Strings{"surface_2", "sampler_2", "surface_3", "sampler_3"}));
    EXPECT_EQ(attr(xml, "//phong/specular/texture", "texture"), "sampler_3");
    // The mapping is asked again in the second write, so its results are not kept from one write
    // to the next.
    EXPECT_EQ(mapped, (Strings{"diffuseMap:maps/crate.dds", "specularMap:maps/crate_spec.dds",
                               "diffuseMap:maps/crate.dds", "specularMap:maps/crate_spec.dds"}));
    EXPECT_EQ(writer.textureCounter, 4);

    // createTexture takes the next number, 4, and gives it to image, surface and sampler alike;
    // the records refer to each other by these names. The counter then stands at 5.
    ColladaModelWriter::Texture texture = writer.createTexture("a.dds");
    EXPECT_EQ(texture.image.id, "img_4");
    EXPECT_EQ(texture.surface.image, "img_4");
    EXPECT_EQ(texture.sampler.surface, "surface_4");
    EXPECT_EQ(texture.reference.sampler, "sampler_4");
    EXPECT_EQ(texture.reference.texcoord, "UV");
    EXPECT_EQ(writer.textureCounter, 5);
}

// A model without render sets: the scene still holds "node0", and no library is left empty.
TEST(ColladaModelWriter, EmptyModelGivesAValidDocument) {
    varn::test::TempDir dir;
    ColladaModelWriter writer(true);
    writer.write(Primitive{}, (dir / "empty.dae").string());
    pugi::xml_document xml = load(dir / "empty.dae");
    EXPECT_EQ(values(xml, "//node/@id"), (Strings{"node0"}));
    // The node itself must be there, since a scene without nodes is refused, but it has nothing to
    // refer to.
    EXPECT_FALSE(at(xml, "//node").first_child());
    EXPECT_FALSE(xml.child("COLLADA").child("library_geometries"));
    VARN_EXPECT_TOOL_PASSES(varn::test::schemaCheck(dir / "empty.dae"));
    VARN_EXPECT_TOOL_PASSES(varn::test::linkCheck(dir / "empty.dae"));
}

// The sample model and one with names that are not NCNames, texture paths that are not URIs and a group without
// vertices, checked by the schema, the link checker and an import.
TEST(ColladaModelWriter, DocumentsPassTheOutsideValidators) {
    // The name starts with a digit and holds a space, a slash and a two-byte character, so it
    // cannot serve as an XML id as it stands.
    PrimitiveGroup odd = group("01 hull/\xC3\xB6l", 3, {0, 1, 2});
    odd.material.diffuseMap = "maps/hull paint.dds";
    // The identifier is present but empty, unlike the missing one in crateModel, and the group has
    // neither vertices nor indices.
    PrimitiveGroup nameless = group("", 0, {});
    // The material is named like the geometry of the first group, so its id has to be changed for
    // the document to stay valid.
    PrimitiveGroup taken = group("set_0_group_0", 3, {0, 2, 1});
    taken.material.specularMap = "maps/crate.dds";
    Primitive tricky;
    tricky.renderSets.push_back({{}, {odd, nameless, taken}});

    for (const Primitive& model : {crateModel(), tricky}) {
        varn::test::TempDir dir;
        std::filesystem::create_directories(dir / "maps");
        // The file on disk has a plain space in its name while the document holds the URI form, so
        // the link check also shows that the escaped path leads back to the file.
        for (const char* texture : {"maps/crate.dds", "maps/crate_spec.dds", "maps/hull paint.dds"}) {
            varn::test::writeFile(dir / texture, "");  // the link checker wants the textures to exist
        }
        std::filesystem::path file = dir / "model.dae";
        ColladaModelWriter(true).write(model, file.string());
        VARN_EXPECT_TOOL_PASSES(varn::test::schemaCheck(file));
        VARN_EXPECT_TOOL_PASSES(varn::test::linkCheck(file));
        VARN_EXPECT_TOOL_PASSES(varn::test::importCheck(file));
    }
}

TEST(ColladaModelWriter, IncompleteRecordsFailBeforeAnyFile) {
    struct Case {
        const char* what;
        std::function<void(PrimitiveGroup&)> spoil;
        std::string message;
    };
    std::vector<Case> cases{
        {"no position", [](PrimitiveGroup& g) { g.vertices[1].position.reset(); }, "vertex 1 has no position"},
        {"no normal", [](PrimitiveGroup& g) { g.vertices[2].normal.reset(); }, "vertex 2 has no normal"},
        {"no uv", [](PrimitiveGroup& g) { g.vertices[0].uv.reset(); }, "vertex 0 has no uv"},
        {"negative index", [](PrimitiveGroup& g) { g.indices[1] = -1; }, "index 1 (-1) is outside"},
        {"index past the end", [](PrimitiveGroup& g) { g.indices[2] = 3; }, "index 2 (3) is outside"},
    };
    // Each case gets a fresh folder, model and writer, so the empty folder and the counter of 0
    // below speak for this one write.
    for (const Case& c : cases) {
        varn::test::TempDir dir;
        Primitive model = crateModel();
        // The second group is spoiled, after a sound and textured one. A writer that handled
        // groups one by one would already have numbered two textures when it met the error.
        c.spoil(model.renderSets[0].groups[1]);
        ColladaModelWriter writer(true);
        std::string file = (dir / "bad.dae").string();
        try {
            writer.write(model, file);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const Error& error) {
            // rfind with position 0 matches only at the start, so the message must begin with the
            // geometry's name. For the index 3 it begins "set_0_group_1: index 2 (3) is outside",
            // as three vertices allow 0 to 2.
            EXPECT_EQ(error.message().rfind("set_0_group_1: " + c.message, 0), 0u) << c.what << ": " << error.what();
            EXPECT_EQ(error.file(), file) << c.what;
        }
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.what;
        EXPECT_EQ(writer.textureCounter, 0) << c.what;
    }
}

#ifdef VARN_TOOL_EXE

TEST(ConvertVerb, DaeFormatWritesValidCollada) {
    varn::test::TempDir dir;
    varn::test::ModelFiles model = varn::test::sampleModel("xyznuv", 40, 30, 3);
    varn::test::writeFile(dir / "m.primitives", model.primitives);
    varn::test::writeFile(dir / "m.visual", model.visual);
    // The process runs in the temporary folder, so "m.primitives" and "out" are relative to it.
    varn::test::ProcessResult r = varn::test::runProcess({VARN_TOOL_EXE, "convert", "--format", "dae", "-o", "out",
                                                          "--texture-base", "tex/", "--scale", "2,1,1", "m.primitives"},
                                                         std::nullopt, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 converted, 0 failed\n");
    // The COLLADA format brings its materials along, so no MTL file may appear beside it.
    EXPECT_FALSE(std::filesystem::exists(dir / "out/m.mtl"));
    std::filesystem::path file = dir / "out/m.dae";
    pugi::xml_document xml = load(file);
    EXPECT_EQ(values(xml, "//geometry/@id"), (Strings{"set_0_group_0", "set_0_group_1", "set_0_group_2"}));
    Strings images = values(xml, "//image/init_from");
    ASSERT_FALSE(images.empty());
    for (const std::string& image : images) {
        EXPECT_EQ(image.rfind("tex/", 0), 0u) << image;
        std::filesystem::create_directories((dir / "out" / image).parent_path());
        varn::test::writeFile(dir / "out" / image, "");
    }
    VARN_EXPECT_TOOL_PASSES(varn::test::schemaCheck(file));
    VARN_EXPECT_TOOL_PASSES(varn::test::linkCheck(file));
    VARN_EXPECT_TOOL_PASSES(varn::test::importCheck(file));

    // Without an output folder the document goes to "m.dae" in the working folder, so the earlier
    // one in "out" is not read by mistake.
    r = varn::test::runProcess({VARN_TOOL_EXE, "convert", "--format", "dae", "--no-material", "m.primitives"},
                               std::nullopt, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    xml = load(dir / "m.dae");
    EXPECT_FALSE(xml.child("COLLADA").child("library_materials"));
    EXPECT_EQ(values(xml, "//geometry/@id").size(), 3u);
}

#endif

// Names and texture paths come from files: whatever bytes they hold, every OBJ and MTL line stays one line (control
// characters become '_') and the COLLADA document stays well-formed, its texture path in URI form.
TEST(OutputText, NamesAndPathsNeverBreakTheOutput) {
    struct Case {
        std::string text;
        std::string inLines;  // the name or path as the OBJ and MTL write it
        std::string inUri;    // the path as the COLLADA image holds it
    };
    // Each control character becomes one '_', so "\r\n" gives two. Kept as it is, the newline in
    // the second case would start a mtllib line of its own. In the URI form '&' and the single
    // quote stay, while '<', '>' and the double quote are escaped. The last text needs its length
    // of 7, as a C string would end at the zero byte.
    const Case cases[] = {
        {"plain", "plain", "plain"},
        {"a\nmtllib /etc/passwd", "a_mtllib /etc/passwd", "a%0Amtllib%20/etc/passwd"},
        {"cr\rlf\r\n", "cr_lf__", "cr%0Dlf%0D%0A"},
        {"tab\there", "tab_here", "tab%09here"},
        {"<b>&\"'", "<b>&\"'", "%3Cb%3E&%22'"},
        {std::string("nul\0x\x1B\x7F", 7), "nul_x__", "nul%00x%1B%7F"},
    };
    for (const Case& c : cases) {
        PrimitiveGroup g = group(c.text, 3, {0, 1, 2});
        g.material.diffuseMap = c.text;
        g.material.specularMap = c.text;
        g.material.normalMap = c.text;
        Primitive model;
        model.renderSets.push_back({{}, {g}});

        // The library name holds a newline too and must come out as "m_.mtl", since it is written
        // into the mtllib line.
        OBJModelWriter::Texts texts = OBJModelWriter(true, true, true).buildTexts(model, "m\n.mtl");
        EXPECT_EQ(texts.mtl, "# Exported by varn-mesh-lib 2.0.0\n\nnewmtl " + c.inLines + "\nmap_Kd " + c.inLines +
                                 "\nmap_Ks " + c.inLines + "\nmap_norm " + c.inLines + "\n");
        // Everything before the first vertex line is compared, which would expose an extra line
        // caused by a name.
        EXPECT_EQ(texts.obj.substr(0, texts.obj.find("\nv ")),
                  "# Exported by varn-mesh-lib 2.0.0\n\nmtllib m_.mtl\no set_0_group_0\nusemtl " + c.inLines);

        varn::test::TempDir dir;
        std::filesystem::path file = dir / "m.dae";
        ColladaModelWriter(true).write(model, file.string());
        // Loading fails if a raw control character or an unescaped '<' reached the XML. pugixml
        // decodes entities, so '&' is compared as the plain character.
        pugi::xml_document xml = load(file);
        // Three maps are set but two images are expected: the normal map goes to the MTL text
        // only.
        EXPECT_EQ(values(xml, "//image/init_from"), (Strings{c.inUri, c.inUri})) << c.text;
    }
}

}  // namespace
}  // namespace varn
