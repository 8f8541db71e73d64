// The front door: the free functions agree with the classes behind them, options act by name, errors carry a
// kind, and the library says nothing outside the Diagnostics sink.
#include "support/DdsBuilder.hpp"
#include "support/ModelFiles.hpp"
#include "support/TreeBuilder.hpp"
#include "support/WorkingFolder.hpp"

#include "varn/core/File.hpp"
#include "varn/varn.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace varn {
namespace {

using test::WorkingFolder;

// The text is copied into a string of its own, because the byte buffer ends with this function.
std::string slurp(const std::filesystem::path& path) {
    Bytes bytes = readFile(path);
    return std::string(asText(bytes));
}

TEST(FrontDoor, ModelFromFilesAndFromBytesWriteTheSameObj) {
    WorkingFolder folder("front_door_model");
    test::ModelFiles files = test::sampleModel("xyznuvtb", 40, 30, 3);
    writeFileAtomic("m.primitives_processed", files.primitives);
    writeFileAtomic("m.visual_processed", files.visual);
    EXPECT_EQ(visualPathFor("m.primitives_processed"), "m.visual_processed");
    EXPECT_EQ(visualPathFor("a/b.primitives"), "a/b.visual");

    Primitive fromFiles = readModel("m.primitives_processed", visualPathFor("m.primitives_processed"));
    Primitive fromBytes = readModel(Source{asBytes(files.primitives), "m.primitives_processed"},
                                    Source{asBytes(files.visual), "m.visual_processed"});

    ObjOptions options;
    OBJModelWriter writer(options.writer);
    OBJModelWriter::Texts expected = writer.buildTexts(fromFiles, "model.mtl");
    OBJModelWriter::Texts texts = objTexts(fromBytes, options);
    EXPECT_EQ(texts.obj, expected.obj);
    EXPECT_EQ(texts.mtl, expected.mtl);

    // writeObj names the library by its bare name, whatever folder the OBJ goes to.
    std::filesystem::create_directories("out");
    WrittenFiles written = writeObj(fromBytes, "out/m.obj", options);
    EXPECT_EQ(written.first, "out/m.obj");
    EXPECT_EQ(written.second, "out/m.mtl");
    std::string obj = slurp("out/m.obj");
    EXPECT_NE(obj.find("mtllib m.mtl\n"), std::string::npos);
    EXPECT_EQ(slurp("out/m.mtl"), texts.mtl);

    writeCollada(fromBytes, "out/m.dae");
    EXPECT_EQ(slurp("out/m.dae"), colladaText(fromBytes));
}

// GCC 12 warns under -Wextra about the fields a designated initializer leaves out; leaving them out is the point.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
TEST(FrontDoor, OptionsActByName) {
    test::ModelFiles files = test::sampleModel("xyznuv", 8, 4, 1);
    Primitive model = readModel(Source{asBytes(files.primitives), "p"}, Source{asBytes(files.visual), "v"});
    // Options are set by name, by composition: the options of every writer sit in .writer.
    ObjOptions bare{.writer = {.material = false, .normals = false, .uv = false}};
    OBJModelWriter::Texts texts = objTexts(model, bare);
    EXPECT_EQ(texts.obj.find("vn "), std::string::npos);
    EXPECT_EQ(texts.obj.find("vt "), std::string::npos);
    EXPECT_EQ(texts.obj.find("mtllib"), std::string::npos);
    ObjOptions full;
    full.materialLibrary = "lib/shared.mtl";
    texts = objTexts(model, full);
    EXPECT_NE(texts.obj.find("vn "), std::string::npos);
    EXPECT_NE(texts.obj.find("mtllib lib/shared.mtl\n"), std::string::npos);
    GltfOptions glb{.writer = {.uv = false}, .binary = true};
    EXPECT_TRUE(glb.binary && !glb.writer.uv && glb.writer.normals);
    ModelOptions any{.writer = {.compress = true}, .embedTextures = true};
    EXPECT_TRUE(any.writer.compress && any.writer.material);
}
#pragma GCC diagnostic pop

TEST(FrontDoor, CleanFacesDropsDegenerateTrianglesBeforeWriting) {
    test::ModelFiles files = test::sampleModel("xyznuv", 8, 4, 1);
    Primitive model = readModel(Source{asBytes(files.primitives), "p"}, Source{asBytes(files.visual), "v"});
    PrimitiveGroup& group = model.renderSets.at(0).groups.at(0);
    // Six indices are two triangles, so the group still has a face after the first one is spoiled,
    // and the writes to its first entries stay in range.
    ASSERT_GE(group.indices.size(), 6u);
    group.indices[1] = group.indices[0];  // the first triangle repeats a corner
    // Counts face lines by the newline before the letter, so an f inside a name or another line is
    // not taken for one. The search resumes one character past the last hit, which cannot find the
    // same line twice.
    auto faces = [](const std::string& obj) {
        std::size_t count = 0;
        for (std::size_t at = obj.find("\nf "); at != std::string::npos; at = obj.find("\nf ", at + 1)) {
            ++count;
        }
        return count;
    };
    ObjOptions options;
    options.writer.material = false;
    std::string kept = objTexts(model, options).obj;
    options.writer.cleanFaces = true;
    std::string cleaned = objTexts(model, options).obj;
    // The difference is exactly one because a single triangle was spoiled. This relies on the
    // sample having no other degenerate triangle; if sampleModel ever makes one, the count here
    // changes.
    EXPECT_EQ(faces(kept), faces(cleaned) + 1);
}

TEST(FrontDoor, ErrorsCarryTheirKind) {
    struct Case {
        const char* what;
        std::function<void()> run;
        ErrorKind kind;
    };
    test::ModelFiles files = test::sampleModel("xyznuv", 8, 4, 1);
    std::string cut = files.primitives.substr(0, files.primitives.size() - 2);
    std::string unknownFormat = files.primitives;
    unknownFormat.replace(unknownFormat.find("xyznuv"), 6, "xyzzzz");
    // A block-compressed DDS with a FourCC no reader knows.
    std::string dds = test::buildDds({.layout = test::DdsLayout::BC1}, test::ddsPicture(16, 16));
    dds.replace(test::ddsField::fourCc, 4, "ABCD");
    std::vector<Case> cases = {
        {"unknown vertex format",
         [&] {
             readModel(Source{asBytes(unknownFormat), "p"}, Source{asBytes(files.visual), "v"});
         },
         ErrorKind::unsupported},
        {"unsupported DDS layout", [&] { readDds(asBytes(dds), "t.dds"); }, ErrorKind::unsupported},
        {"missing installation folder", [] { Packages("/nonexistent/game"); }, ErrorKind::io},
        {"missing file", [] { readXml(std::filesystem::path("/nonexistent/x.xml")); }, ErrorKind::io},
        {"short tree",
         [] {
             readTree(Source{asBytes(std::string(40, '\0')), "t.ctree"});
         },
         ErrorKind::truncated},
        {"primitives with a broken section table",
         [&] {
             readModel(Source{asBytes(cut), "p"}, Source{asBytes(files.visual), "v"});
         },
         ErrorKind::invalid},
        {"not a space",
         [] {
             readSpace(Source{asBytes(std::string(48, 'x')), "s.space"});
         },
         ErrorKind::wrongFormat},
        {"not a DDS", [] { readDds(asBytes(std::string(200, 'x')), "t.dds"); }, ErrorKind::wrongFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.run();
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
        }
    }
    EXPECT_STREQ(toString(ErrorKind::limit), "limit");
}

TEST(FrontDoor, TreeFromBytesMatchesTreeFromFile) {
    WorkingFolder folder("front_door_tree");
    std::string file = test::buildTree(test::sampleTree());
    writeFileAtomic("t.ctree", file);
    Tree fromFile = readTree(std::filesystem::path("t.ctree"));
    Tree fromBytes = readTree(Source{asBytes(file), "t.ctree"});
    // Guards the access to the first object below; two empty trees would otherwise agree in size
    // and then be indexed out of range.
    ASSERT_FALSE(fromFile.objects.empty());
    EXPECT_EQ(fromFile.objects.size(), fromBytes.objects.size());
    EXPECT_EQ(fromFile.objects[0].vertices.size(), fromBytes.objects[0].vertices.size());
}

TEST(Diagnostics, CapturedSinkKeepsEverythingInOrder) {
    CapturedDiagnostics sink;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&sink, t] {
            for (int i = 0; i < 100; ++i) {
                // Four threads write to one sink without a lock of their own, so the sink itself
                // has to keep their calls apart.
                sink.trace("line " + std::to_string(t));
            }
        });
    }
    // Joining comes before any read, so the counts are final. It is also required because
    // destroying a joinable std::thread ends the program.
    for (std::thread& thread : threads) {
        thread.join();
    }
    sink.warning("odd", "f.bin", 12);
    sink.dump("vertices/x", "bytes");
    // Four threads with 100 lines make 400. The threads may interleave in any way, so the number
    // is checked and not the sequence.
    EXPECT_EQ(sink.traces().size(), 400u);
    ASSERT_EQ(sink.warnings().size(), 1u);
    EXPECT_EQ(sink.warnings()[0].file, "f.bin");
    EXPECT_EQ(sink.warnings()[0].offset, 12u);
    ASSERT_EQ(sink.dumps().size(), 1u);
    EXPECT_EQ(sink.dumps()[0].first, "vertices/x");
}

TEST(Diagnostics, ControlCharactersPrintAsEscapes) {
#ifdef _WIN32
    constexpr bool windows = true;
#else
    constexpr bool windows = false;
#endif
    struct Case {
        std::string text;
        std::string shown;
    };
    for (const Case& c : std::vector<Case>{{"plain", "plain"},
                                           {"a\nmtllib x", "a\\nmtllib x"},
                                           {"t\tr\r", "t\\tr\\r"},
                                           {std::string("e\x1B[31m\x7F\0", 8), "e\\x1B[31m\\x7F\\x00"},
                                           {"caf\xC3\xA9", "caf\xC3\xA9"},
                                           // C1 controls as characters and as lone bytes, and the backslash
                                           {"a\xC2\x9B" "31mb\xC2\xA0", "a\\xC2\\x9B31mb\xC2\xA0"},
                                           {"x\x9B" "2Jy\x80\xFF", "x\\x9B2Jy\\x80\\xFF"},
                                           {"caf\xC3", "caf\\xC3"},
                                           // Doubled, except on Windows, where it separates the names of a path.
                                           {"a\\x1B", windows ? "a\\x1B" : "a\\\\x1B"}}) {
        EXPECT_EQ(escapeControls(c.text), c.shown);
    }
}

TEST(AtomicFile, AppearsWholeOnCommitAndNotAtAllOtherwise) {
    WorkingFolder folder("atomic_file");
    {
        // Leaving this scope without a commit must discard what was written, so the name never
        // appears.
        AtomicFile file("a.txt");
        file.write("half");
    }
    EXPECT_FALSE(std::filesystem::exists("a.txt"));
    {
        AtomicFile file("a.txt");
        file.write("one ");
        file.write("two");
        file.commit();
        // A commit ends the writing: a later write throws and leaves the committed text alone, as
        // the read below confirms.
        EXPECT_THROW(file.write("x"), Error);
    }
    EXPECT_EQ(slurp("a.txt"), "one two");
    // One entry means that a.txt is alone in the folder, so neither the abandoned attempt nor the
    // committed one left a working file behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(".")) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace varn
