// The byte path of the model reader and the view it gives: the same records, traces and failures as the stream
// path, and writers that write the same bytes from a view as from the records.
#include "tests/support/Capture.hpp"
#include "tests/support/ModelFiles.hpp"
#include "tests/support/Process.hpp"
#include "varn/collada/ColladaForms.hpp"
#include "varn/core/Error.hpp"
#include "varn/gltf/GltfModelWriter.hpp"
#include "varn/model/ModelReader.hpp"
#include "varn/model/ModelWriterForms.hpp"
#include "varn/core/detail/TextOutput.hpp"
#include "varn/model/FaceCleaning.hpp"
#include "varn/varn.hpp"
#include "varn/xml/XmlUnpacker.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace varn;
using namespace varn::test;

namespace {

// Reads the model through the stream overload, which the tests take as the reference for the byte
// path. The two source names must stay the same as in readView, since error messages can carry
// them and FailsLikeRead compares whole messages. With debug set, the trace goes to standard
// output, so a caller that wants it has to capture it.
Primitive readStreams(const ModelFiles& model, bool debug = false) {
    MemoryStream p(toBytes(model.primitives), "m.primitives");
    MemoryStream v(toBytes(model.visual), "m.visual");
    return ModelReader(debug).read(p, v);
}

// The byte path under the same source names as readStreams. Groups of the view can point into the
// bytes of the model, so the ModelFiles has to stay alive and unchanged for as long as the view is
// used.
ModelView readView(const ModelFiles& model, const ModelReadOptions& options = {}) {
    return ModelReader(options).readView(asBytes(model.primitives), "m.primitives", asBytes(model.visual), "m.visual");
}

// Two render sets over the same sections, the second with a uv2 stream, the first with groups whose ranges reach
// past the ends of their lists.
ModelFiles sharedSections() {
    // Six vertices with different positions and uvs, so a group cut at the wrong place shows up as
    // a difference in the comparisons.
    std::vector<StoredVertex> vertices(6);
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        vertices[i].position = {float(i), float(i) / 2, -float(i)};
        vertices[i].normal = packNormalOld(1023, 0, 511);
        vertices[i].uv = {0.25f * float(i), 0.5f};
        vertices[i].bones = {3, 6, 10};
        vertices[i].weights = {255, 0};
    }
    std::vector<std::array<float, 2>> uv2(6, {0.125f, 0.75f});
    // Each group entry is first index, triangle count, first vertex, vertex count. Entry 1 asks
    // for 15 indices from 3 and 9 vertices from 4, but only 6 indices and 2 vertices are there.
    // Entry 2 asks for 3 indices from 7 and gets 2.
    std::vector<SectionBytes> sections{
        {"v", vertexSection("xyznuviiiwwtb", vertices)},
        {"i", indexSection("list32", {0, 1, 2, 3, 4, 5, 5, 4, 3}, {{0, 2, 0, 6}, {3, 5, 4, 9}, {7, 1, 1, 2}})},
        {"s", uv2Stream(uv2)}};
    VisualMaterial a;
    a.identifier = "a";
    VisualMaterial b;
    b.identifier = "b";
    VisualSet first{{"Scene Root"}, "v", "i", std::nullopt, {{0, a, "1 2 3"}, {1, {}, std::nullopt}}};
    // The groups name table entries 2 and then 0, so a group's place in this set is not its
    // ordinal: groups[1] here is entry 0, starting at vertex 0.
    VisualSet second{{"Scene Root"}, "v", "i", "s", {{2, b, std::nullopt}, {0, a, std::nullopt}}};
    return {primitivesFile(sections), toXmlText(visualTree({first, second}))};
}

// Unpacks one zlib stream. It stops at the end of the first stream, so a file made of several
// streams would give too short a text and fail the caller's comparison.
std::string inflate(const std::string& bytes) {
    std::string out;
    z_stream z{};
    inflateInit(&z);
    // zlib's input pointer is not const by default, though inflate only reads through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    char block[1 << 16];
    int status = Z_OK;
    // Z_OK means there is more to do. Input that ends too early gives no further progress and an
    // error status, which ends the loop and fails the Z_STREAM_END check below.
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(block);
        z.avail_out = sizeof block;
        // The leading colons name zlib's function and not this helper of the same name.
        status = ::inflate(&z, Z_NO_FLUSH);
        // What was produced is the block size less the room left. It is appended before the status
        // is tested, so the last, partly filled block is kept too.
        out.append(block, sizeof block - z.avail_out);
    }
    EXPECT_EQ(status, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

}  // namespace

TEST(ModelView, GivesTheRecordsAndTracesOfRead) {
    std::vector<ModelFiles> models{sharedSections()};
    for (const char* format :
         {"xyznuv", "xyznuvtb", "xyznuviiiwwtb", "set3/xyznuvpc", "set3/xyznuvtbpc", "set3/xyznuviiiwwtbpc"}) {
        // 40 vertices and 30 triangles in three groups, small enough to compare every vertex one
        // by one below.
        models.push_back(sampleModel(format, 40, 30, 3, true, true));
    }
    for (const ModelFiles& model : models) {
        // Only the stream read runs under this capture. The view gets its own sink, so the two
        // traces are collected apart and then compared as text.
        testing::internal::CaptureStdout();
        Primitive expected = readStreams(model, true);
        std::string printed = testing::internal::GetCapturedStdout();

        CapturedDiagnostics captured;
        ModelView view = readView(model, {true, &captured});
        EXPECT_EQ(view.toPrimitive(), expected);
        EXPECT_EQ(captured.text(), printed);
        // The names given here differ from those in readStreams and the models must still be
        // equal, so a source name may not become part of the result.
        EXPECT_EQ(ModelReader().read(asBytes(model.primitives), "p", asBytes(model.visual), "v"), expected);
        // toPrimitive has compared whole models; this goes through the element access of the
        // vertex runs, which callers use without building records.
        for (std::size_t r = 0; r < view.renderSets.size(); ++r) {
            for (std::size_t g = 0; g < view.renderSets[r].groups.size(); ++g) {
                const VertexRun& run = view.renderSets[r].groups[g].vertices;
                for (std::size_t i = 0; i < run.size(); ++i) {
                    ASSERT_EQ(run[i], expected.renderSets[r].groups[g].vertices[i]);
                }
            }
        }
    }
    // The uv2 stream reaches the second set only; ranges past the ends are cut.
    Primitive shared = readStreams(sharedSections());
    EXPECT_FALSE(shared.renderSets[0].groups[0].vertices[0].uv2);
    // groups[1] of the second set is table entry 0, whose first vertex is vertex 0 of the section
    // and so takes the first uv2 entry.
    EXPECT_EQ(shared.renderSets[1].groups[1].vertices[0].uv2, (std::array<double, 2>{0.125, 0.75}));
    // Entry 1 asks for vertices 4 to 12 of a list of 6, which leaves 4 and 5.
    EXPECT_EQ(shared.renderSets[0].groups[1].vertices.size(), 2u);
    // The stored triangles 3 4 5 and 5 4 3 are turned round to 5 4 3 and 3 4 5, then the first
    // vertex, 4, is taken off: 1 0 -1 and -1 0 1. Negative results are kept by the reader, and
    // later tests rely on them to make writers fail.
    EXPECT_EQ(shared.renderSets[0].groups[1].indices, (std::vector<std::int64_t>{1, 0, -1, -1, 0, 1}));
    // Triangles are turned round over the whole list before it is cut: 5 4 3 becomes 3 4 5, the
    // group takes its last two, 4 and 5, and less the first vertex, 1, they are 3 and 4.
    EXPECT_EQ(shared.renderSets[1].groups[0].indices, (std::vector<std::int64_t>{3, 4}));
}

TEST(ModelView, FailsLikeRead) {
    ModelFiles model = sampleModel("xyznuvtb", 20, 10, 2, false);
    // The cuts fall before the first section, which starts at byte 4, then in the middle, and then
    // five bytes short of the end.
    for (std::size_t cut : {std::size_t(3), model.primitives.size() / 2, model.primitives.size() - 5}) {
        ModelFiles broken{model.primitives.substr(0, cut), model.visual};
        // Stays empty when the stream path succeeds. The view must then succeed as well; if only
        // one of the two paths fails, an empty text is compared with a message and the test fails.
        std::string expected;
        try {
            readStreams(broken);
        } catch (const Error& e) {
            expected = e.what();
        }
        try {
            readView(broken);
            EXPECT_EQ(expected, "") << cut;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), expected) << cut;
        }
    }
}

// Checks where a section's stream stands after a decoding, since callers may go on reading from
// that stream.
TEST(ModelView, StreamAdaptersLeaveStreamsAfterWhatTheyRead) {
    ModelFiles model = sharedSections();
    ModelReader reader;
    MemoryStream file(toBytes(model.primitives), "m.primitives");
    OrderedMap<std::string, Section> sections = reader.readSections(file);
    ASSERT_EQ(sections.size(), 3u);
    OrderedMap<std::string, Section> fromBytes = reader.readSections(asBytes(model.primitives), "m.primitives");
    // A reference to the section's own stream and not a copy, so that the position reached by
    // readIndices can be seen below.
    MemoryStream& indices = *sections.find("i")->data;
    IndexList list = reader.readIndices(indices);
    EXPECT_EQ(list.indices, (std::vector<std::uint32_t>{2, 1, 0, 5, 4, 3, 3, 4, 5}));
    // 72 bytes besides the lists, nine indices of 4 bytes and three group entries of 16 make 156.
    EXPECT_EQ(indices.tell(), 64u + 8 + 9 * 4 + 3 * 16);
    EXPECT_EQ(fromBytes.find("i")->data->view().size(), indices.size());
    // A second decoding of a consumed section starts at its end and fails.
    EXPECT_THROW(reader.readIndices(indices), Error);
    // This section comes from the second map, whose streams have not been read yet, so decoding
    // starts at its beginning.
    StreamData stream = reader.readStream(*fromBytes.find("s")->data);
    EXPECT_EQ(stream.kind, "set3/uv2");
    EXPECT_EQ(stream.uv2.size(), 6u);
}

TEST(ModelView, WritersWriteTheSameBytesFromAView) {
    ModelFiles model = sharedSections();
    ModelFiles large = sampleModel("set3/xyznuvtbpc", 60000, 100000, 7);
    TempDir dir;
    // The small model has cut groups and negative indices; the large one, with 60000 vertices and
    // 100000 triangles, gives far more text to write.
    for (const ModelFiles* m : {&model, &large}) {
        Primitive records = readStreams(*m);
        ModelView view = readView(*m);
        for (bool compress : {false, true}) {
            OBJModelWriter writer(true, true, true, "t/", {}, compress, std::array<double, 3>{1, 2, -1});
            std::string a = (dir / "a.obj").string();
            // Both writes go to the same two paths, so that a path appearing in the text cannot
            // cause a difference. The first pair of files therefore has to be read into strings
            // before the second write replaces it.
            writer.write(records, a, (dir / "a.mtl").string());
            std::string obj = readFileText(a);
            std::string mtl = readFileText(dir / "a.mtl");
            writer.writeView(view, a, (dir / "a.mtl").string());
            ASSERT_EQ(obj, readFileText(a));
            ASSERT_EQ(mtl, readFileText(dir / "a.mtl"));
            // The texts are built in memory without compression, which gives a reference for the
            // file in both rounds.
            OBJModelWriter::Texts texts = writer.buildTexts(view, (dir / "a.mtl").string());
            EXPECT_EQ(texts.obj, writer.buildTexts(records, (dir / "a.mtl").string()).obj);
            // Streamed through zlib in pieces, the file is still one stream holding the whole text.
            EXPECT_EQ(compress ? inflate(obj) : obj, texts.obj);
        }
        // Two writers, because each keeps its own textureCounter; one writer used twice would
        // carry the count of the first document into the second.
        ColladaModelWriter first(true);
        ColladaModelWriter second(true);
        if (m == &model) {
            // Indices before the group's first vertex: both fail alike, and neither counts a texture.
            auto message = [&](auto&& write) {
                try {
                    write();
                } catch (const Error& e) {
                    return std::string(e.what());
                }
                return std::string();
            };
            std::string failed = message([&] { first.write(records, (dir / "a.dae").string()); });
            EXPECT_NE(failed, "");
            EXPECT_EQ(failed, message([&] { second.writeView(view, (dir / "a.dae").string()); }));
            // No document was written for this model, so there is nothing to compare below.
            continue;
        }
        first.write(records, (dir / "a.dae").string());
        second.writeView(view, (dir / "b.dae").string());
        ASSERT_EQ(readFileText(dir / "a.dae"), readFileText(dir / "b.dae"));
        EXPECT_EQ(first.textureCounter, second.textureCounter);
        // A third, new writer builds the document in memory, because the counters of the other two
        // have already moved on.
        EXPECT_EQ(readFileText(dir / "a.dae"), ColladaModelWriter(true).buildDocument(view).text());
    }
}

// glTF from a view: the same file as from the records for every vertex format, with colour and uv2 streams, a
// mirroring scale, cleaned faces, and a group large enough to be written on two threads; and the same failure for
// an index outside its group.
TEST(ModelView, GltfFromAViewIsTheFileOfTheRecords) {
    namespace fs = std::filesystem;
    // The flag turns on face cleaning. The shared sections need it: one of their groups holds the
    // index -1, and the end of this test shows that writing them without cleaning throws.
    std::vector<std::pair<ModelFiles, bool>> models{{sharedSections(), true},
                                                    {sampleModel("set3/xyznuvtbpc", 70000, 90000, 1), false}};
    for (const char* format :
         {"xyznuv", "xyznuvtb", "xyznuviiiwwtb", "set3/xyznuvpc", "set3/xyznuvtbpc", "set3/xyznuviiiwwtbpc"}) {
        models.push_back({sampleModel(format, 300, 400, 3, true, true), false});
    }
    TempDir dir;
    for (const auto& [model, clean] : models) {
        Primitive records = readStreams(model);
        ModelView view = readView(model);
        GltfOptions options;
        options.binary = true;
        // One negative factor mirrors the model, and the 2 makes the scale uneven, so positions
        // and normals cannot be treated alike.
        options.writer.scale = std::array<double, 3>{1, 2, -1};
        options.writer.cleanFaces = clean;
        // The file's stem names the root node: the same name in two folders.
        fs::create_directories(dir / "records");
        fs::create_directories(dir / "view");
        GltfModelWriter(options).write(records, (dir / "records/m.glb").string());
        GltfModelWriter(options).writeView(view, (dir / "view/m.glb").string());
        // The whole binary file is compared, so the order of buffers and the padding have to agree
        // as well as the values.
        ASSERT_EQ(readFileText(dir / "records/m.glb"), readFileText(dir / "view/m.glb"));
    }
    ModelFiles shared = sharedSections();
    Primitive records = readStreams(shared);
    ModelView view = readView(shared);
    std::string failed = errorMessage([&] { GltfModelWriter().write(records, (dir / "c.gltf").string()); });
    // Without this check two writes that both succeed would give equal empty messages and pass.
    EXPECT_NE(failed, "");
    EXPECT_EQ(failed, errorMessage([&] { GltfModelWriter().writeView(view, (dir / "c.gltf").string()); }));
}

TEST(TextOutput, PiecesMakeTheSameFileAsOneWrite) {
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        // The remainder scatters the numbers, as in 0, 7919, 5831, so the text does not shrink to
        // almost nothing under compression. The largest product, 19999 * 7919, still fits an int.
        text += "v " + std::to_string(i * 7919 % 10007) + ".000000 0.5\n";
    }
    TempDir dir;
    for (bool compress : {false, true}) {
        // With pieces of 37 bytes, a capacity of 1 is smaller than any full piece, 100 holds two
        // pieces but not three, and the last capacity holds the whole text.
        for (std::size_t capacity : {std::size_t(1), std::size_t(100), std::size_t(4096), text.size() + 1}) {
            AtomicFile file(dir / "out");
            detail::TextOutput out(file, compress, capacity);
            // Pieces of 37 bytes end in the middle of lines. substr cuts the last one at the end
            // of the text.
            for (std::size_t at = 0; at < text.size(); at += 37) {
                out.append(std::string_view(text).substr(at, 37));
            }
            // finish has to come before commit: a compressed stream must be ended before the file
            // is put in place.
            out.finish();
            file.commit();
            std::string stored = readFileText(dir / "out");
            if (compress) {
                // compressBound gives room for the worst case. compress2 then sets size to the
                // length really used, and the string is cut to it before the comparison.
                uLongf size = compressBound(static_cast<uLong>(text.size()));
                std::string once(size, '\0');
                compress2(reinterpret_cast<Bytef*>(once.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                          text.size(), Z_DEFAULT_COMPRESSION);
                once.resize(size);
                EXPECT_EQ(stored, once) << capacity;
            } else {
                EXPECT_EQ(stored, text) << capacity;
            }
        }
    }
}

// Faces are cleaned on the view as on the records: the same triangles go, a group with nothing to drop keeps
// pointing into the file, and the view it was copied from is left as it was.
TEST(ModelView, CleanFacesDropsWhatTheRecordsDrop) {
    struct Case {
        const char* what;
        ModelFiles model;
        std::size_t dropped;
    };
    const Case cases[] = {
        {"groups that reach past their lists", sharedSections(), 0},
        {"every triangle repeats a vertex", sampleModel("xyznuv", 7, 2, 1), 2},
        {"nothing to drop", sampleModel("set3/xyznuvtbpc", 40, 30, 3, true, true), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelView view = readView(c.model);
        Primitive records = view.toPrimitive();
        // cleanFaces changes its argument in place, so the uncleaned records are kept for the
        // check on the original view.
        Primitive before = records;
        std::size_t dropped = cleanFaces(records);
        // The copy is cleaned and the original is compared afterwards: cleaning may not write
        // through anything the two views share.
        ModelView cleaned = view;
        EXPECT_EQ(cleanFaces(cleaned), dropped);
        EXPECT_EQ(cleaned.toPrimitive(), records);
        EXPECT_EQ(view.toPrimitive(), before);
        EXPECT_EQ(countModel(cleaned), countModel(records));
        if (dropped == 0) {
            // Index lists built by cleaning are kept in madeIndices, so an empty one shows that no
            // list was rebuilt when nothing was dropped.
            EXPECT_TRUE(cleaned.madeIndices.empty());
        }
    }
    // The temporary model lives to the end of this statement, long enough for the view that points
    // into it to be counted.
    ModelCounts counts = countModel(readView(sampleModel("xyznuv", 40, 30, 3)));
    EXPECT_EQ(counts, (ModelCounts{40, 30}));
}

// One way to write a model in any format: a view and its records give the same files, each format's files are the
// ones modelOutputFiles names, and the format follows a name or an output's extension.
TEST(ModelView, WriteModelWritesEveryFormatFromAViewOrRecords) {
    TempDir dir;
    ModelFiles model = sampleModel("xyznuvtb", 40, 30, 3);
    ModelView view = readView(model);
    Primitive records = view.toPrimitive();
    for (ModelFormat format : modelFormats()) {
        SCOPED_TRACE(modelFormatName(format));
        EXPECT_EQ(modelFormatNamed(modelFormatName(format)), format);
        std::string ext(modelFormatExtension(format));
        EXPECT_EQ(modelFormatOf("a/b" + ext), format);
        std::string upper = ext;
        for (char& ch : upper) {
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        EXPECT_EQ(modelFormatOf("a/b" + upper), format);
        for (bool material : {true, false}) {
            ModelOptions options;
            options.writer.material = material;
            options.writer.cleanFaces = true;
            // The same file name in two folders: the outputs name themselves and their companions.
            std::filesystem::create_directories(dir / "v");
            std::filesystem::create_directories(dir / "r");
            std::vector<std::filesystem::path> fromView =
                writeModel(view, dir / "v" / ("m" + ext), format, options).files;
            std::vector<std::filesystem::path> fromRecords =
                writeModel(records, dir / "r" / ("m" + ext), format, options).files;
            ASSERT_EQ(fromView.size(), fromRecords.size());
            std::vector<std::filesystem::path> named = modelOutputFiles(dir / "v" / ("m" + ext), format, options);
            ASSERT_GE(named.size(), fromView.size());
            for (std::size_t i = 0; i < fromView.size(); ++i) {
                EXPECT_EQ(fromView[i], named[i]);
                EXPECT_EQ(readFileText(fromView[i]), readFileText(fromRecords[i])) << fromView[i];
            }
            // In memory, the very bytes of the files, from the view and from the records.
            for (const ModelBytes& bytes : {modelBytes(view, format, options, dir / "v" / ("m" + ext)),
                                            modelBytes(records, format, options, dir / "v" / ("m" + ext))}) {
                EXPECT_EQ(bytes.main, readFileText(fromView[0]));
                EXPECT_EQ(bytes.beside, fromView.size() > 1 ? readFileText(fromView[1]) : "");
            }
        }
    }
    EXPECT_FALSE(modelFormatNamed("fbx"));
    EXPECT_FALSE(modelFormatOf("a.fbx"));
    EXPECT_FALSE(modelFormatOf("obj"));
}

// The faces cleaning drops are counted once, whichever format and whether written or made in memory; without
// cleaning the same model is refused.
TEST(ModelView, WriteModelSaysWhatItDropped) {
    TempDir dir;
    Primitive records = readView(sampleModel("xyznuv", 40, 30, 3)).toPrimitive();
    Primitive copy = records;
    std::size_t already = cleanFaces(copy);  // what the sample itself holds
    std::vector<std::int64_t>& indices = records.renderSets[0].groups[0].indices;
    indices.insert(indices.begin(), {0, 0, 1, 2, 3, 1000});
    ModelOptions clean;
    clean.writer.cleanFaces = true;
    for (ModelFormat format : modelFormats()) {
        SCOPED_TRACE(modelFormatName(format));
        std::filesystem::path out = dir / ("m" + std::string(modelFormatExtension(format)));
        EXPECT_EQ(writeModel(records, out, format, clean).droppedFaces, already + 2);
        EXPECT_EQ(modelBytes(records, format, clean).droppedFaces, already + 2);
        EXPECT_THROW(modelBytes(records, format), Error);
    }
}
