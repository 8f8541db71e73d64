// The outputs of `varn export` and `varn convert` opened by clients (the glTF validator, three.js's GLTFLoader,
// assimp) on the shapes that broke them: faces that repeat a vertex, indices outside their group, a texture the
// installation lacks, DDS-only textures. Then what a re-run decides, outputs that two resources claim, links
// planted in OUT, outputs that are no files, and `convert -o` naming a file.
#include "tests/ColladaCheck.hpp"
#include "tests/GltfCheck.hpp"
#include "tests/support/DdsBuilder.hpp"
#include "tests/support/ModelFiles.hpp"
#include "tests/support/PackageBuilder.hpp"
#include "tests/support/PackedXml.hpp"
#include "tests/support/Process.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif
#include <sys/stat.h>
#include <filesystem>
#include <map>
#include <sstream>

#ifdef VARN_TOOL_EXE

using namespace varn::test;
namespace fs = std::filesystem;

namespace {

// One group of a generated model. The vertex count and the indices are independent, so a test can
// name vertices the group does not have.
struct ShapeGroup {
    std::uint32_t vertices;
    std::vector<std::uint32_t> indices;  // absolute, as the index section stores them
    std::string texture;                 // the diffuse map as the visual names it
};

// A model of xyznuv vertices whose groups follow one another in the vertex and index sections.
ModelFiles shapeModel(const std::vector<ShapeGroup>& groups) {
    // The groups share one vertex section and one index section; the table says which slice of
    // each belongs to which group.
    std::vector<StoredVertex> vertices;
    std::vector<std::uint32_t> indices;
    std::vector<StoredGroup> table;
    VisualSet set{{"Scene Root"}, "m.vertices", "m.indices", std::nullopt, {}};
    for (std::size_t g = 0; g < groups.size(); ++g) {
        // Taken before this group's vertices are added, so it is the index of its first one. With
        // two groups of four vertices the second gets 4.
        auto first = static_cast<std::uint32_t>(vertices.size());
        for (std::uint32_t v = 0; v < groups[g].vertices; ++v) {
            StoredVertex vertex;
            // Vertices fill a grid two wide, at a depth equal to the group number: four of them
            // give the corners (0,0), (1,0), (0,1) and (1,1) of a unit square.
            vertex.position = {static_cast<float>(v % 2), static_cast<float>(v / 2), static_cast<float>(g)};
            vertex.normal = packNormalOld(1023, 2047, 511);
            vertex.uv = {static_cast<float>(v % 2), static_cast<float>(v / 2)};
            vertices.push_back(vertex);
        }
        // This row must go in before the indices are appended, because the current index count is
        // where the group starts. Twelve indices make four triangles.
        table.push_back({static_cast<std::uint32_t>(indices.size()),
                         static_cast<std::uint32_t>(groups[g].indices.size() / 3), first, groups[g].vertices});
        indices.insert(indices.end(), groups[g].indices.begin(), groups[g].indices.end());
        // An empty texture name leaves the diffuse map out of the material altogether, instead of
        // storing an empty path.
        VisualMaterial material{"material_" + std::to_string(g), "shaders/std_effects/lightonly.fx",
                                groups[g].texture.empty() ? std::nullopt : std::optional(groups[g].texture),
                                std::nullopt, std::nullopt};
        set.groups.push_back({static_cast<std::uint32_t>(g), material, std::nullopt});
    }
    varn::Element tree = visualTree({set});
    return {primitivesFile({{"m.vertices", vertexSection("xyznuv", vertices)},
                            {"m.indices", indexSection("list", indices, table)}}),
            packXml(tree)};
}

// Puts the two files of a model under one stem, which is how the visual is found for its
// primitives.
std::vector<PackageEntry> entries(const std::string& stem, const ModelFiles& files) {
    return {{stem + ".primitives", files.primitives}, {stem + ".visual", files.visual}};
}

// Joins package contents inside one expression. An operand has to be a real vector, so a literal
// list is spelled with its type where it is added.
std::vector<PackageEntry> operator+(std::vector<PackageEntry> a, const std::vector<PackageEntry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Counts occurrences, overlapping ones too, since the search resumes one character after each hit.
// Tests compare with 1 to show that a message was printed and not repeated.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// An installation with four models, each a shape that is awkward for importers, and two textures.
// Each test makes its own, because runs leave outputs and stamps in the folder.
struct Shapes {
    // Has to stay above root, whose initial value is built from it.
    TempDir dir;
    fs::path root = dir / "game";

    // The materials name .tga files while the packages hold .dds files of the same stem, so the
    // exporter has to map one to the other. Of the four faces of "repeat", 0 0 1 and 3 3 3 are
    // degenerate and two remain; "outside" loses its single face 4 5 6, as the whole model has
    // just vertices 0 to 3.
    Shapes() {
        Installation(root)
            .package("maps.pkg", {{"maps/a.dds", buildDds({.layout = DdsLayout::BGRA8, .width = 4, .height = 4},
                                                          ddsPicture(4, 4))},
                                  {"maps/b.dds", buildDds({.layout = DdsLayout::BC1, .width = 8, .height = 8},
                                                          ddsPicture(8, 8))}})
            .package("shapes.pkg",
                     // Two faces repeat a vertex.
                     entries("shapes/repeat", shapeModel({{4, {0, 1, 2, 0, 0, 1, 2, 3, 1, 3, 3, 3}, "maps/a.tga"}})) +
                         // The second group has no vertices but names some; its texture is nowhere.
                         entries("shapes/outside",
                                 shapeModel({{4, {0, 1, 2}, "maps/b.tga"}, {0, {4, 5, 6}, "maps/missing.tga"}})) +
                         // Nothing is left once the faces are cleaned.
                         entries("shapes/empty", shapeModel({{3, {0, 0, 1}, "maps/a.tga"}})) +
                         entries("shapes/ddsonly", shapeModel({{4, {0, 1, 2, 2, 1, 3}, "maps/b.tga"}})));
    }

    // Callers pass what follows the fixed options. The process starts in the temporary folder, so
    // relative names such as "out" land there.
    ProcessResult run(std::vector<std::string> args) {
        args.insert(args.begin(), {VARN_TOOL_EXE, "export", "--game", root.string()});
        return runProcess(args, std::nullopt, dir.path());
    }
};

// The stems of the models above; with a format's extension they give the output names.
const std::vector<std::string> SHAPES{"ddsonly", "empty", "outside", "repeat"};

}  // namespace

TEST(ExportOutputs, EveryFormatOpensWithItsTextures) {
    Shapes shapes;
    struct Case {
        std::vector<std::string> args;
        const char* ext;
    };
    // DDS and embedding are tried both alone and together, since each changes how a glTF image is
    // referred to.
    const Case cases[] = {
        {{"--format", "obj"}, ".obj"},
        {{"--format", "dae"}, ".dae"},
        {{"--format", "gltf"}, ".gltf"},
        {{"--format", "glb"}, ".glb"},
        {{"--format", "gltf", "--textures", "dds"}, ".gltf"},
        {{"--format", "glb", "--embed-textures"}, ".glb"},
        {{"--format", "gltf", "--textures", "dds", "--embed-textures"}, ".gltf"},
    };
    // Remembers that a client program was absent. The test is marked as skipped at the very end,
    // so the checks that need no client still run first.
    bool skipped = false;
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& arg : c.args) {
            name += arg;
        }
        // The joined arguments label failures and also name the output folder, as in
        // "--formatgltf--texturesdds". A folder per case keeps one run from finding the outputs of
        // another up to date.
        SCOPED_TRACE(name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", name, "-j", "2"});
        ProcessResult r = shapes.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // The model without faces is counted as empty, not as failed, and a missing texture does
        // not change the exit status. The texture count that ends the line is not compared.
        EXPECT_TRUE(r.out.starts_with("3 converted, 1 empty, 0 failed, 0 up to date, ")) << r.out << r.err;
        EXPECT_EQ(count(r.err, "texture res/maps/missing.dds is missing"), 1u) << r.err;
        // This is the message for "repeat"; "outside" and "empty" lose one face each, so the
        // number 2 appears once.
        EXPECT_EQ(count(r.err, "dropped 2 degenerate or out-of-range faces"), 1u) << r.err;
        bool gltf = std::string(c.ext) != ".obj" && std::string(c.ext) != ".dae";
        for (const std::string& shape : SHAPES) {
            fs::path file = shapes.dir / name / "shapes" / (shape + c.ext);
            // The empty model must have an output too. The test stops here if a file is absent, as
            // the clients below would have nothing to open.
            ASSERT_TRUE(fs::exists(file)) << file;
            if (!gltf) {
                // The empty model is not handed to the importer; for OBJ and COLLADA its existence
                // is the whole check.
                if (shape != "empty") {
                    ToolCheck check = importCheck(file);
                    skipped = skipped || !check.available;
                    EXPECT_TRUE(!check.available || check.passed) << file << check.output;
                }
                continue;
            }
            Validation validation = validate(file);
            if (!validation.available) {
                skipped = true;
                continue;
            }
            EXPECT_TRUE(validation.problems.empty()) << file << ::testing::PrintToString(validation.problems);
            // Every textured group shows its texture, but the one whose texture is missing.
            std::size_t textured = shape == "empty" ? 0 : 1;
            // "outside" names two textures but one is missing, so it counts 1 like the shapes with
            // a single texture.
            EXPECT_EQ(validation.three["textures"], textured) << file << validation.three;
        }
        if (gltf) {
            // The missing texture has no reference at all; a DDS is preferred only when asked for, next to its PNG.
            std::string text = readFileText(shapes.dir / name / "shapes" / (std::string("outside") + c.ext));
            EXPECT_EQ(text.find("missing"), std::string::npos);
            bool dds = std::find(c.args.begin(), c.args.end(), "dds") != c.args.end();
            // Comparing with the flag checks both directions: the extension is there when DDS was
            // asked for and absent otherwise. The search works on a .glb too, because its JSON
            // part is stored as plain text.
            EXPECT_EQ(text.find("MSFT_texture_dds") != std::string::npos, dds);
            // The PNG is written as a file even when the model embeds its textures.
            EXPECT_TRUE(fs::exists(shapes.dir / name / "maps/b.png"));
            bool embedded = std::find(c.args.begin(), c.args.end(), "--embed-textures") != c.args.end();
            EXPECT_EQ(text.find("b.png") == std::string::npos, embedded) << text;
        }
    }
    if (skipped) {
        GTEST_SKIP() << "node, the glTF validator, three.js or assimp is not installed";
    }
}

// Up to date means the same inputs and the same options: a changed option converts again.
TEST(ExportOutputs, ChangedOptionsConvertAgain) {
    Shapes shapes;
    // Converts one model and returns the summary cut before " failed", so "1 converted, 0" means
    // it was converted and "0 converted, 0" that it was up to date.
    auto summary = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"-o", "out", "shapes/repeat.primitives"});
        ProcessResult r = shapes.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out.substr(0, r.out.find(" failed"));
    };
    // The order of these calls matters, since each is judged against the stamp the previous one
    // left. Going back to the default options therefore converts again, although an earlier run
    // had used them.
    EXPECT_EQ(summary({}), "1 converted, 0");
    EXPECT_EQ(summary({}), "0 converted, 0");
    EXPECT_EQ(summary({"--scale", "2,2,2"}), "1 converted, 0");
    EXPECT_EQ(summary({"--scale", "2,2,2"}), "0 converted, 0");
    EXPECT_EQ(summary({}), "1 converted, 0");
    EXPECT_EQ(summary({"--no-normals"}), "1 converted, 0");
    EXPECT_EQ(summary({"--textures", "png"}), "1 converted, 0");
    EXPECT_NE(readFileText(shapes.dir / "out/shapes/repeat.mtl").find("map_Kd ../maps/a.png"), std::string::npos);
    EXPECT_EQ(summary({"--textures", "png"}), "0 converted, 0");
    // Another version of varn wrote the stamp.
    fs::path stamp = shapes.dir / "out/shapes/.repeat.obj.stamp";
    std::string text = readFileText(stamp);
    ASSERT_NE(text.find("\"varn\": \""), std::string::npos) << text;
    // The searched text is 9 characters long, so this overwrites the first character of the
    // version. The options equal those of the last run, which leaves the version as the sole
    // difference.
    text[text.find("\"varn\": \"") + 9] = '9';
    writeFile(stamp, text);
    EXPECT_EQ(summary({"--textures", "png"}), "1 converted, 0");
}

// Two resources on one output are an error naming both, found before anything is written; a link planted in OUT
// is not followed.
TEST(ExportOutputs, ClaimedOutputsAndPlantedLinks) {
    TempDir dir;
    fs::path root = dir / "game";
    Installation(root)
        .package("a.pkg", entries("clash2", shapeModel({{4, {0, 1, 2}, ""}})) +
                              // A texture path that is model clash2's output.
                              entries("namer", shapeModel({{4, {0, 1, 2}, "clash2.obj"}})) +
                              std::vector<PackageEntry>{{"clash2.obj", "not an OBJ"}} +
                              entries("linked/model", shapeModel({{4, {0, 1, 2}, ""}})))
        .loose("caseA/Box.primitives", shapeModel({{4, {0, 1, 2}, ""}}).primitives)
        .loose("caseA/Box.visual", shapeModel({{4, {0, 1, 2}, ""}}).visual)
        .loose("caseA/box.primitives", shapeModel({{3, {0, 1, 2}, ""}}).primitives)
        .loose("caseA/box.visual", shapeModel({{3, {0, 1, 2}, ""}}).visual);
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "elsewhere");
    bool linked = varn::test::makeLink("../elsewhere", dir / "out/linked", true);
#ifdef _WIN32
    // Without the right to make symbolic links, a junction: the folder link any Windows user may make.
    linked = linked || varn::test::makeJunction(dir / "elsewhere", dir / "out/linked");
#endif
    if (!linked) {
        GTEST_SKIP() << "this system makes no symbolic links or junctions";
    }
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        ProcessResult r = runProcess({VARN_TOOL_EXE, "export", "--game", root.string(), "-o", "out", "-j", jobs,
                                      "--force", "--textures", "dds"},
                                     std::nullopt, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "1 converted, 3 failed, 0 up to date, 0 textures\n") << r.err;
        EXPECT_EQ(count(r.err, "varn: res/namer.primitives: texture res/clash2.obj would be written to clash2.obj, "
                               "the output of res/clash2.primitives"),
                  1u)
            << r.err;
        EXPECT_EQ(count(r.err, "differ only in letter case"), 1u) << r.err;
        EXPECT_EQ(count(r.err, "res/caseA/Box.primitives and res/caseA/box.primitives differ") +
                      count(r.err, "res/caseA/box.primitives and res/caseA/Box.primitives differ"),
                  1u)
            << r.err;
        EXPECT_EQ(count(r.err, "a symbolic link in the output folder"), 1u) << r.err;
        EXPECT_NE(readFileText(dir / "out/clash2.obj").find("\nf "), std::string::npos);
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
        EXPECT_FALSE(fs::exists(dir / "out/namer.obj"));
    }
}

#ifndef _WIN32
// Outputs that are no files: a report to "-" or through a link to a device, text to a full device.
TEST(ExportOutputs, SpecialOutputsAreStreams) {
    Shapes shapes;
    ProcessResult r = shapes.run({"-o", "out", "--report", "-", "shapes/repeat.primitives"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("{\"path\": \"shapes/repeat.primitives\", \"status\": \"converted\"")) << r.out;
    fs::create_symlink("/dev/null", shapes.dir / "null");
    r = shapes.run({"-o", "out", "--force", "--report", "null", "shapes/repeat.primitives"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(shapes.dir / "null"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // Standard output that takes nothing is a failure, said once.
    writeFile(shapes.dir / "v.xml", "<root><a>1</a></root>");
    for (const std::string& verb : {std::string("xml v.xml"), std::string("xml - < v.xml")}) {
        SCOPED_TRACE(verb);
        r = runProcess({"/bin/sh", "-c", std::string(VARN_TOOL_EXE) + " " + verb + " > /dev/full"}, std::nullopt,
                       shapes.dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "varn: standard output: No space left on device\n");
    }
    r = runProcess({VARN_TOOL_EXE, "xml", "-", "-o", "-"}, "<root><a>1</a></root>", shapes.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "<root><a>1</a></root>\n");
}
#else
// Windows' device NUL and a named pipe, as a report and as an output, are written in place.
TEST(ExportOutputs, DevicesAndPipesAreStreams) {
    Shapes shapes;
    writeFile(shapes.dir / "v.xml", "<root><a>1</a></root>");
    ProcessResult r = shapes.run({"-o", "out", "--report", "NUL", "shapes/repeat.primitives"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::wstring name = L"\\\\.\\pipe\\varn-report-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE pipe = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 65536, 0,
                                     nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    r = runProcess({VARN_TOOL_EXE, "xml", "v.xml", "-o", fs::path(name).string()}, std::nullopt, shapes.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    char got[64] = {};
    DWORD read = 0;
    EXPECT_TRUE(::ReadFile(pipe, got, sizeof got, &read, nullptr));
    EXPECT_EQ(std::string(got, read), "<root><a>1</a></root>\n");
    ::CloseHandle(pipe);
    for (const auto& entry : fs::directory_iterator(shapes.dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".varn-"), std::string::npos) << entry.path();
    }
}
#endif

// convert -o: a file name with a format's extension is the output, "-" is standard output, and two inputs that
// would write one output are an error before anything is written.
TEST(ConvertOutputs, AFileNameIsTheOutput) {
    TempDir dir;
    // There is no installation here and the named texture does not exist; the conversions succeed
    // all the same.
    ModelFiles model = shapeModel({{4, {0, 1, 2, 2, 1, 3}, "maps/a.tga"}});
    // The same file names in two folders, so that both inputs lead to one output name later on.
    for (const char* folder : {"a", "b"}) {
        fs::create_directories(dir / folder);
        writeFile(dir / folder / "m.primitives", model.primitives);
        writeFile(dir / folder / "m.visual", model.visual);
    }
    auto convert = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {VARN_TOOL_EXE, "convert"});
        return runProcess(args, std::nullopt, dir.path());
    };
    ProcessResult r = convert({"a/m.primitives", "-o", "out.glb"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "out.glb"));
    // A binary glTF file starts with these four characters.
    EXPECT_EQ(readFileText(dir / "out.glb").substr(0, 4), "glTF");
    // The folder "sub" does not exist yet and the extension is in capitals; neither prevents the
    // output.
    r = convert({"a/m.primitives", "-o", "sub/Out.DAE"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(readFileText(dir / "sub/Out.DAE").find("<COLLADA"), std::string::npos);
    // A format given explicitly wins over the extension, so a file named .obj holds binary glTF.
    r = convert({"a/m.primitives", "--format", "glb", "-o", "named.obj"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFileText(dir / "named.obj").substr(0, 4), "glTF");

    // The document takes standard output, so the summary line moves to standard error and cannot
    // get mixed into it.
    r = convert({"a/m.primitives", "--format", "dae", "-o", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("<?xml")) << r.out;
    EXPECT_EQ(r.err, "1 converted, 0 failed\n");
    // Without --format the run is refused with status 2, and nothing reaches standard output.
    r = convert({"a/m.primitives", "-o", "-"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");

    r = convert({"a/m.primitives", "b/m.primitives", "-o", "two.glb"});
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(fs::exists(dir / "two.glb"));
    // A name without a format's extension is a folder. Both inputs would become m.obj in it, which
    // is refused before the first is written.
    r = convert({"a/m.primitives", "b/m.primitives", "-o", "both"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the output of both a/m.primitives and b/m.primitives"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "both/m.obj"));
}

#endif

#ifdef VARN_TOOL_EXE

// The memory of a run is bounded: a model or texture that needs more than the whole budget fails, naming it,
// before it is decoded; what fits runs at -j 2 within it.
TEST(ExportOutputs, TheMemoryBudgetRefusesWhatCannotFit) {
    TempDir dir;
    ModelFiles big = sampleModel("xyznuv", 20000, 100, 1, true);  // 20,000 vertex records: some megabytes
    // Decoded to four bytes a pixel, the texture takes 1024 * 1024 * 4 = 4,194,304 bytes, four
    // times the small budget below, although its BC1 file is much smaller.
    Installation(dir / "game")
        .package("big.pkg", entries("big", big) + entries("small", shapeModel({{4, {0, 1, 2}, "maps/huge.tga"}})) +
                                std::vector<PackageEntry>{
                                    {"maps/huge.dds", buildDds({.layout = DdsLayout::BC1, .width = 1024, .height = 1024,
                                                                .fast = true},
                                                               std::vector<std::uint8_t>(1024 * 1024 * 4, 7))}});
    // The limit is part of the output folder's name, so the second run starts with nothing up to
    // date.
    auto run = [&](const std::string& limit) {
        return runProcess({VARN_TOOL_EXE, "export", "--game", (dir / "game").string(), "-o", "out_" + limit, "-j",
                           "2", "--format", "glb", "--memory-limit", limit},
                          std::nullopt, dir.path());
    };
    ProcessResult r = run("1M");
    EXPECT_EQ(r.status, 1);
    // The oversized model fails, while the model with the oversized texture is still converted.
    // That texture counts as written even without its PNG.
    EXPECT_EQ(r.out, "1 converted, 1 failed, 0 up to date, 1 textures\n") << r.err;
    EXPECT_EQ(count(r.err, "varn: res/big.primitives: the model needs about "), 1u) << r.err;
    // Once for the model and once for the texture; 1M is read as 1024 * 1024 bytes.
    EXPECT_EQ(count(r.err, "more than the memory budget of 1048576 bytes (--memory-limit)"), 2u) << r.err;
    EXPECT_EQ(count(r.err, "texture res/maps/huge.dds: no PNG"), 1u) << r.err;

    r = run("64M");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2 converted, 0 failed, 0 up to date, 1 textures\n") << r.err;

    r = runProcess({VARN_TOOL_EXE, "export", "--game", (dir / "game").string(), "--memory-limit", "lots"});
    EXPECT_EQ(r.status, 2);
}

#endif
