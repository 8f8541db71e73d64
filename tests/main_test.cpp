// End-to-end runs of the converter command `main` and of `varn convert`, as a user runs them: arguments, standard
// input at its end or closed, what is printed, files on disk, exit status.
#include "tests/support/ModelFiles.hpp"
#include "tests/support/PackageBuilder.hpp"
#include "tests/support/Process.hpp"
#include "tests/support/SpaceBuilder.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <zlib.h>
#include <filesystem>

using namespace varn::test;
namespace fs = std::filesystem;

namespace {

// Spelled as hex escapes so the expected bytes don't depend on the encoding of this source. The
// space ends the last escape; a hex digit in its place would be read as part of it.
const std::string SQUARE = "\xE2\x96\xA0 ";
// Compared byte for byte at the start of both OBJ and MTL files, so a change of name or version in
// the written header has to be repeated here.
const std::string HEADER = "# Exported by varn-mesh-lib 2.0.0\n\n";

// A small model: 4 vertices and 2 triangles in one group; plain or packed visual.
ModelFiles smallModel(std::size_t vertices = 4, bool packed = true) {
    // The vertex count is what tests use to tell models apart: an output with 5 or 6 "v " lines
    // can only come from the input made with that count.
    return sampleModel("xyznuv", vertices, 2, 1, packed);
}

// Cuts at the last dot, so "a.b.primitives" gets the visual "a.b.visual". The visual's extension
// follows `processed`, not the primitives name, so a caller can also write a pair whose extensions
// don't match.
void putModel(const fs::path& dir, const std::string& primitives, const ModelFiles& model, bool processed) {
    std::string stem = primitives.substr(0, primitives.rfind('.'));
    writeFile(dir / primitives, model.primitives);
    writeFile(dir / (stem + (processed ? ".visual_processed" : ".visual")), model.visual);
}

// Counts the lines that begin with `start`. The space in "v " matters: without it, "vn " and "vt "
// lines would be counted too.
std::size_t countLines(const std::string& text, const std::string& start) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < text.size();) {
        n += text.compare(at, start.size(), start) == 0;
        std::size_t end = text.find('\n', at);
        // A last line without a newline is still examined. After a final newline `at` equals the
        // size, so no empty extra line is looked at.
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return n;
}

}  // namespace

#ifdef VARN_MAIN_EXE

TEST(MainCommand, PromptsAndSkipsAsTheTableSays) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    };
    TempDir dir;
    // Writes the full pair and then deletes one half, leaving a visual alone here and a primitives
    // file alone for the next model.
    putModel(dir.path(), "only_visual_plain.primitives", smallModel(), false);
    fs::remove(dir / "only_visual_plain.primitives");
    putModel(dir.path(), "no_visual.primitives", smallModel(), false);
    fs::remove(dir / "no_visual.visual");
    // A processed primitives file pairs with the processed visual only.
    writeFile(dir / "p.primitives_processed", smallModel().primitives);
    // Present as a decoy: the run must still report p.visual_processed as missing instead of
    // falling back to this file.
    writeFile(dir / "p.visual", smallModel().visual);
    // Names are skipped silently unless they end in a lower-case extension with a stem before it,
    // so ".primitives" is skipped while "x/.y.primitives" has the stem ".y". With both files
    // missing, only the primitives file is reported.
    for (const Case& c : std::vector<Case>{
             {"no arguments", {}, "\nDone!"},
             {"other extensions", {"a.PRIMITIVES", ".primitives", "sub/.primitives", "a.visual", "a"}, "\nDone!"},
             {"both missing",
              {"gone.primitives"},
              "\nProcessing gone\n" + SQUARE + "Failed to find gone.primitives\nDone!"},
             {"primitives missing",
              {"only_visual_plain.primitives"},
              "\nProcessing only_visual_plain\n" + SQUARE + "Failed to find only_visual_plain.primitives\nDone!"},
             {"visual missing",
              {"no_visual.primitives"},
              "\nProcessing no_visual\n" + SQUARE + "Failed to find no_visual.visual\nDone!"},
             {"processed pairs with processed",
              {"p.primitives_processed"},
              "\nProcessing p\n" + SQUARE + "Failed to find p.visual_processed\nDone!"},
             {"stem keeps inner dots",
              {"a.b.primitives", "x/.y.primitives"},
              "\nProcessing a.b\n" + SQUARE + "Failed to find a.b.primitives\nProcessing x/.y\n" + SQUARE +
                  "Failed to find x/.y.primitives\nDone!"},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{VARN_MAIN_EXE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = runProcess(argv, std::nullopt, dir.path());
        // A missing model is not a failure for this command: the notice goes to standard output,
        // and the status stays 0.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    // Nothing was written for the missing models.
    EXPECT_FALSE(fs::exists(dir / "no_visual.obj") || fs::exists(dir / "p.obj") || fs::exists(dir / "p.mtl"));
}

TEST(MainCommand, ConvertsBesideTheInputWithTheFixedSettings) {
    TempDir dir;
    fs::create_directory(dir / "models");
    putModel(dir / "models", "crate.primitives_processed", smallModel(), true);
    putModel(dir / "models", "a.b.primitives", smallModel(5, false), false);
    ProcessResult r = runProcess({VARN_MAIN_EXE, "models/crate.primitives_processed", "models/a.b.primitives"},
                                 std::nullopt, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\nProcessing models/crate\n\nProcessing models/a.b\n\nDone!");
    std::string obj = readFileText(dir / "models/crate.obj");
    // The MTL name goes into the OBJ as the command derived it, directory part included.
    EXPECT_EQ(obj.rfind(HEADER + "mtllib models/crate.mtl\no set_0_group_0\nusemtl material_0\nv ", 0), 0u) << obj;
    EXPECT_EQ(countLines(obj, "v "), 4u);
    EXPECT_EQ(countLines(obj, "vn "), 4u);
    EXPECT_EQ(countLines(obj, "vt "), 4u);
    EXPECT_NE(obj.find("\nf 3/3/3 4/4/4 1/1/1\n"), std::string::npos) << obj;
    EXPECT_EQ(readFileText(dir / "models/crate.mtl").rfind(HEADER + "newmtl material_0\nmap_Kd maps/sample_0.dds\n", 0),
              0u);
    EXPECT_EQ(countLines(readFileText(dir / "models/a.b.obj"), "v "), 5u);
    EXPECT_TRUE(fs::exists(dir / "models/a.b.mtl"));
}

#ifdef VARN_MAKE_SAMPLE_EXE
TEST(MainCommand, ConvertsTheSampleModelThatMakeSampleRemakes) {
    TempDir dir;
    ProcessResult made = runProcess({VARN_MAKE_SAMPLE_EXE, varn::platform::utf8(dir.path())});
    ASSERT_EQ(made.status, 0) << made.err;
    // The committed sample is what the tool writes today.
    for (const char* name : {"crate.primitives_processed", "crate.visual_processed"}) {
        EXPECT_EQ(readFileText(dir / name), readFileText(fs::path(VARN_SOURCE_DIR) / "examples" / name)) << name;
    }
    ProcessResult r = runProcess({VARN_MAIN_EXE, "crate.primitives_processed"}, std::nullopt, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string obj = readFileText(dir / "crate.obj");
    EXPECT_EQ(countLines(obj, "o set_"), 4u);
    EXPECT_NE(obj.find("\no set_1_group_1\nusemtl handle_side\n"), std::string::npos);
    EXPECT_EQ(countLines(obj, "v "), 48u);
    EXPECT_EQ(countLines(obj, "f "), 24u);
    EXPECT_NE(readFileText(dir / "crate.mtl").find("newmtl crate_top\nmap_Kd maps/crate_top.dds\n"), std::string::npos);
}
#endif

TEST(MainCommand, WaitsReadALineAndReturnAtOnceWhenStandardInputIsClosed) {
    TempDir dir;
    // Lines entered at the prompts are read and ignored.
    ProcessResult r = runProcess({VARN_MAIN_EXE, "a.primitives"}, std::string("yes\nno\n"), dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\nProcessing a\n" + SQUARE + "Failed to find a.primitives\nDone!");
#ifdef _WIN32
    GTEST_SKIP() << "the closed standard input is made by a POSIX shell";
#endif
    r = runProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" <&-", VARN_MAIN_EXE, "a.primitives"}, std::nullopt,
                   dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\nProcessing a\n" + SQUARE + "Failed to find a.primitives\nDone!");
}

TEST(MainCommand, LaterArgumentReplacesTheOutputsOfAnEarlierOneWithTheSameStem) {
    TempDir dir;
    putModel(dir.path(), "a.primitives", smallModel(4), false);
    // Each input has its own visual, so the two clash only in their outputs, a.obj and a.mtl. The
    // 6 vertices show that the second run's file remains.
    putModel(dir.path(), "a.primitives_processed", smallModel(6), true);
    ProcessResult r = runProcess({VARN_MAIN_EXE, "a.primitives", "a.primitives_processed"}, std::nullopt, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(countLines(readFileText(dir / "a.obj"), "v "), 6u);
}

TEST(MainCommand, AMalformedModelEndsTheRunAndKeepsEarlierFiles) {
    TempDir dir;
    putModel(dir.path(), "good.primitives", smallModel(), false);
    putModel(dir.path(), "bad.primitives", smallModel(), false);
    writeFile(dir / "bad.primitives", "not a primitives file");
    putModel(dir.path(), "later.primitives", smallModel(), false);
    ProcessResult r =
        runProcess({VARN_MAIN_EXE, "good.primitives", "bad.primitives", "later.primitives"}, std::nullopt, dir.path());
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "\nProcessing good\n\nProcessing bad\n");
    EXPECT_NE(r.err.find("bad.primitives"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(dir / "good.obj") && fs::exists(dir / "good.mtl"));
    EXPECT_FALSE(fs::exists(dir / "bad.obj") || fs::exists(dir / "bad.mtl") || fs::exists(dir / "later.obj"));
    // No temporary file is left behind either.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

// Files from a case-blind system: the visual beside a primitives file is found in another letter case by both
// programs; two such visuals are an error naming both.
TEST(MainCommand, CompanionVisualInAnotherCase) {
    if (!varn::test::caseSensitiveNames()) {
        GTEST_SKIP() << "needs names that differ only in letter case";
    }
    TempDir dir;
    writeFile(dir / "Part_02.primitives", smallModel().primitives);
    writeFile(dir / "part_02.visual", smallModel().visual);
    ProcessResult r = runProcess({VARN_MAIN_EXE, "Part_02.primitives"}, std::nullopt, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\nProcessing Part_02\n\nDone!");
    EXPECT_TRUE(fs::exists(dir / "Part_02.obj"));
#ifdef VARN_TOOL_EXE
    r = runProcess({VARN_TOOL_EXE, "convert", "--format", "glb", "Part_02.primitives"}, std::nullopt, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "Part_02.glb"));
#endif
    writeFile(dir / "PART_02.visual", smallModel().visual);
    r = runProcess({VARN_MAIN_EXE, "Part_02.primitives"}, std::nullopt, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("'PART_02.visual' and 'part_02.visual' differ only in letter case"), std::string::npos)
        << r.err;
}

#endif

#ifdef VARN_TOOL_EXE

#ifndef _WIN32
// A FIFO where a model's visual belongs is refused, never opened for a writer that does not come; both programs.
TEST(ConvertVerb, AFifoInPlaceOfAnInputIsRefusedNotWaitedFor) {
    TempDir dir;
    writeFile(dir / "m.primitives", smallModel().primitives);
    ASSERT_EQ(::mkfifo((dir / "m.visual").c_str(), 0600), 0);
    const std::vector<std::vector<std::string>> runs = {
        {VARN_TOOL_EXE, "convert", "m.primitives"},
#ifdef VARN_MAIN_EXE
        {VARN_MAIN_EXE, "m.primitives"},
#endif
    };
    for (const std::vector<std::string>& run : runs) {
        ProcessResult r = runProcess(run, std::nullopt, dir.path());
        EXPECT_EQ(r.status, 1) << run[0];
        EXPECT_NE(r.err.find("m.visual: cannot open: not a regular file"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "m.obj"));
    }
}
#endif

// What is wrong with a file or a name is said as such: a space given as a tree, an output name of a format the verb
// does not write; a format and a model path are taken as a user spells them.
TEST(VarnMessages, SayWhatTheFileOrTheNameIs) {
    TempDir dir;
    writeFile(dir / "space.bin", mapSpace({}));
    putModel(dir.path(), "m.primitives", smallModel(), false);
    Installation(dir / "game").package("p.pkg", {{"models/crate.primitives", smallModel().primitives},
                                                 {"models/crate.visual", smallModel().visual}});
    writeFile(dir / "t.dds", "not a texture");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // a part of standard error
        std::string absent = {};
    };
    const Case cases[] = {
        {{"tree", "space.bin"}, 1, "space.bin: not a compiled tree: it is a space file"},
        {{"convert", "m.primitives", "-o", "x.fbx"}, 2, "x.fbx: convert writes no '.fbx' file", "x.fbx"},
        {{"texture", "t.dds", "-o", "x.jpg"}, 1, "x.jpg: texture writes .png here, not '.jpg'", "x.jpg"},
        {{"convert", "m.primitives", "--format", "GLB", "-o", "out"}, 0, ""},
        {{"export", "--game", "game", "-o", "exported", "models/crate"}, 0, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{VARN_TOOL_EXE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = runProcess(argv, std::nullopt, dir.path());
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (!c.absent.empty()) {
            EXPECT_FALSE(fs::exists(dir / c.absent)) << c.absent;
        }
    }
    EXPECT_TRUE(fs::exists(dir / "out/m.glb"));
    EXPECT_TRUE(fs::exists(dir / "exported/models/crate.obj"));
}

TEST(ConvertVerb, ConvertsWhatItCanReportsTheRestAndSummarises) {
    TempDir dir;
    putModel(dir.path(), "one.primitives", smallModel(), false);
    putModel(dir.path(), "TWO.PRIMITIVES_PROCESSED", smallModel(), false);
    // The visual was written as TWO.visual; renamed, it pairs with the upper-case primitives name.
    // Unlike `main`, this verb accepts extensions in any of the cases used here.
    fs::rename(dir / "TWO.visual", dir / "TWO.VISUAL_PROCESSED");
    putModel(dir.path(), "three.Primitives", smallModel(), false);
    writeFile(dir / "bad.primitives", "not a primitives file");
    writeFile(dir / "bad.visual", smallModel().visual);
    ProcessResult r = runProcess({VARN_TOOL_EXE, "convert", "one.primitives", "bad.primitives", "missing.primitives",
                                  "TWO.PRIMITIVES_PROCESSED", "three.Primitives"},
                                 std::nullopt, dir.path());
    // Status 1 means some inputs failed, though the others were converted: two good models come
    // after the bad ones in the list. Status 2 is kept for a bad command line.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "3 converted, 2 failed\n");
    EXPECT_EQ(countLines(r.err, "varn: bad.primitives: "), 1u) << r.err;
    EXPECT_EQ(countLines(r.err, "varn: missing.primitives: "), 1u) << r.err;
    for (const char* out : {"one.obj", "one.mtl", "TWO.obj", "TWO.mtl", "three.obj"}) {
        EXPECT_TRUE(fs::exists(dir / out)) << out;
    }
    EXPECT_FALSE(fs::exists(dir / "bad.obj"));
}

TEST(ConvertVerb, OptionsReachTheWriter) {
    TempDir dir;
    putModel(dir.path(), "m.primitives", smallModel(), false);
    ProcessResult r = runProcess({VARN_TOOL_EXE, "convert", "-o", "out/objs", "--no-normals", "--no-uv",
                                  "--texture-base", "textures/", "--scale", "2,1,-1", "m.primitives"},
                                 std::nullopt, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 converted, 0 failed\n");
    std::string obj = readFileText(dir / "out/objs/m.obj");
    EXPECT_EQ(countLines(obj, "vn "), 0u);
    EXPECT_EQ(countLines(obj, "vt "), 0u);
    // The corner order is the same as in the `main` test, 3 4 1; without normals and texture
    // coordinates only the position numbers remain.
    EXPECT_NE(obj.find("\nf 3 4 1\n"), std::string::npos) << obj;
    // The library sits beside the OBJ, so the OBJ names it by its bare name.
    EXPECT_EQ(obj.rfind(HEADER + "mtllib m.mtl\n", 0), 0u) << obj;
    EXPECT_NE(readFileText(dir / "out/objs/m.mtl").find("\nmap_Kd textures/maps/sample_0.dds\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "m.obj"));

    // Without -o the output goes beside the input. The first run wrote only below out/objs, so an
    // m.mtl here could come only from this run.
    r = runProcess({VARN_TOOL_EXE, "convert", "--no-material", "--compress", "m.primitives"}, std::nullopt, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir / "m.mtl"));
    std::string packed = readFileText(dir / "m.obj");
    std::string text(1 << 16, '\0');
    // Holds the buffer's capacity, 65536 bytes, going in and the real length coming out. A larger
    // text would make `uncompress` fail, so a bigger model needs a bigger buffer.
    uLongf size = text.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(text.data()), &size, reinterpret_cast<const Bytef*>(packed.data()),
                         packed.size()),
              Z_OK);
    text.resize(size);
    // With no material there is neither an mtllib line after the header nor a usemtl line between
    // the object and its first vertex.
    EXPECT_EQ(text.rfind(HEADER + "o set_0_group_0\nv ", 0), 0u) << text;
}

TEST(ConvertVerb, ABadCommandLineConvertsNothing) {
    TempDir dir;
    putModel(dir.path(), "m.primitives", smallModel(), false);
    // A regular file, so the output folder "file/sub" in the table cannot be created.
    writeFile(dir / "file", "");
    // The row with notes.txt lists the good model first: nothing may be converted until all
    // arguments have been checked. The empty row covers a call without inputs.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--format", "fbx", "m.primitives"},
             {"--scale", "1,2", "m.primitives"},
             {"--scale", "1,2,x", "m.primitives"},
             {"m.primitives", "notes.txt"},
             {"-o", "file/sub", "m.primitives"},
             {},
         }) {
        std::vector<std::string> argv{VARN_TOOL_EXE, "convert"};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessResult r = runProcess(argv, std::nullopt, dir.path());
        EXPECT_EQ(r.status, 2) << args.size() << r.err;
        EXPECT_NE(r.err, "");
        // All rows share one folder, so an m.obj written by one row would make the rows after it
        // fail as well; the first failure is the one to look at.
        EXPECT_FALSE(fs::exists(dir / "m.obj")) << r.err;
    }
}

#endif
