// exportInstallation through the library: what it reports and tells its events, and maps and trees as jobs of the
// same pool as the models, under the same claims and stamps.
#include "varn/export/Export.hpp"

#include "tests/support/DdsBuilder.hpp"
#include "tests/support/ModelFiles.hpp"
#include "tests/support/PackageBuilder.hpp"
#include "tests/support/Process.hpp"
#include "tests/support/SpaceBuilder.hpp"
#include "tests/support/TreeBuilder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <tuple>

namespace varn {
namespace {

namespace fs = std::filesystem;

// What the export told, in the order it came (the pool's threads at once).
class Recorded final : public ExportEvents {
public:
    void started(std::size_t jobs) override { started_ = jobs; }
    void stepped() override {
        std::lock_guard lock(mutex_);
        ++steps;
    }
    void warning(std::string_view file, std::string_view message) override {
        std::lock_guard lock(mutex_);
        warnings.push_back(std::string(file) + ": " + std::string(message));
    }
    void failed(std::string_view file, std::string_view message) override {
        std::lock_guard lock(mutex_);
        failures.push_back(std::string(file) + ": " + std::string(message));
    }
    void listed(std::string_view path) override { listedPaths.emplace_back(path); }

    std::size_t started_ = 0;
    std::size_t steps = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> failures;
    std::vector<std::string> listedPaths;

private:
    std::mutex mutex_;
};

std::vector<test::PackageEntry> model(const std::string& stem, const std::string& texture = "maps/sample_0.tga") {
    test::ModelFiles files = test::sampleModel("xyznuv", 12, 4, 1, false);
    files.visual.replace(files.visual.find("maps/sample_0.tga"), 17, texture);
    return {{stem + ".primitives", files.primitives}, {stem + ".visual", files.visual}};
}

std::vector<test::PackageEntry> operator+(std::vector<test::PackageEntry> a, const std::vector<test::PackageEntry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ExportInstallation, ReportsEveryModelAndTellsItsEvents) {
    test::TempDir dir;
    std::vector<test::PackageEntry> entries = model("a/good");
    entries.push_back({"a/bad.primitives", "not a primitives file"});
    entries.push_back({"a/bad.visual", "<root/>"});
    test::Installation(dir / "game").package("a.pkg", entries);
    Packages game(dir / "game");
    ExportOptions options;
    options.jobs = 3;

    Recorded first;
    ExportReport report = exportInstallation(game, dir / "out", options, first);
    ASSERT_EQ(report.models.size(), 2u);
    EXPECT_EQ(report.models[0].path, "a/bad.primitives");
    EXPECT_EQ(report.models[0].status, ExportStatus::failed);
    EXPECT_EQ(report.models[1].status, ExportStatus::converted);
    EXPECT_EQ(report.models[1].vertices, 12u);
    EXPECT_EQ(report.models[1].message,
              "texture res/maps/sample_0.dds is missing; texture res/maps/sample_normal.dds is missing");
    EXPECT_EQ(first.warnings,
              (std::vector<std::string>{"res/a/good.primitives: texture res/maps/sample_0.dds is missing",
                                        "res/a/good.primitives: texture res/maps/sample_normal.dds is missing"}));
    ASSERT_EQ(first.failures.size(), 1u);
    EXPECT_TRUE(first.failures[0].starts_with("res/a/bad.primitives: ")) << first.failures[0];
    EXPECT_EQ(first.started_, 2u);
    EXPECT_EQ(first.steps, 2u);
    EXPECT_EQ(std::tuple(report.converted, report.failed, report.upToDate), std::tuple(1u, 1u, 0u));
    EXPECT_TRUE(fs::is_regular_file(dir / "out/a/good.obj"));

    // Again: only what is out of date runs.
    Recorded second;
    report = exportInstallation(game, dir / "out", options, second);
    EXPECT_EQ(std::tuple(report.converted, report.failed, report.upToDate), std::tuple(0u, 1u, 1u));
    EXPECT_EQ(second.started_, 1u);

    // Forced over its own outputs, an export leaves the files that come out the same in place; other options
    // write them anew.
    fs::create_hard_link(dir / "out/a/good.obj", dir / "earlier.obj");
    options.force = true;
    exportInstallation(game, dir / "out", options, second);
    EXPECT_TRUE(fs::equivalent(dir / "out/a/good.obj", dir / "earlier.obj"));
    options.model.writer.normals = false;
    exportInstallation(game, dir / "out", options, second);
    EXPECT_FALSE(fs::equivalent(dir / "out/a/good.obj", dir / "earlier.obj"));
    EXPECT_EQ(test::readFileText(dir / "out/a/good.obj").find("\nvn "), std::string::npos);

    // A list names what would run and writes nothing; a folder with nothing to export is refused.
    Recorded listing;
    options.list = true;
    options.force = true;
    exportInstallation(game, dir / "listed", options, listing);
    EXPECT_EQ(listing.listedPaths, (std::vector<std::string>{"a/bad.primitives", "a/good.primitives"}));
    EXPECT_FALSE(fs::exists(dir / "listed"));
    options.paths = {"b"};
    try {
        exportInstallation(game, dir / "listed", options, listing);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::notFound);
        EXPECT_EQ(e.file(), "res/b");
    }
}

// Scenes are stamped like models, so other options convert them again, and they are refused a link planted in the
// output folder as models are.
TEST(ExportInstallation, ScenesGoThroughTheClaimsAndStampsOfModels) {
    test::TempDir dir;
    test::Installation(dir / "game")
        .package("s.pkg", {{"spaces/town/space.bin", test::mapSpace({})},
                           {"spaces/town/notes.bin", "not a space"},
                           {"trees/oak.ctree", test::buildTree(test::sampleTree())}});
    Packages game(dir / "game");
    ExportOptions options;
    options.maps = true;
    options.trees = true;
    options.jobs = 2;
    auto counts = [&](const fs::path& out) {
        Recorded events;
        ExportReport report = exportInstallation(game, out, options, events);
        return std::tuple(report.converted, report.failed, report.upToDate);
    };
    EXPECT_EQ(counts(dir / "out"), std::tuple(2u, 0u, 0u));
    EXPECT_EQ(counts(dir / "out"), std::tuple(0u, 0u, 2u));
    options.model.optimize = true;
    EXPECT_EQ(counts(dir / "out"), std::tuple(2u, 0u, 0u));
    options.model.writer.up = axes::Up::y;
    EXPECT_EQ(counts(dir / "out"), std::tuple(2u, 0u, 0u));

    fs::create_directories(dir / "linked");
    fs::create_directories(dir / "elsewhere");
    if (!test::makeLink("../elsewhere", dir / "linked/spaces", true)) {
        GTEST_SKIP() << "this system makes no symbolic links";
    }
    Recorded events;
    ExportReport report = exportInstallation(game, dir / "linked", options, events);
    EXPECT_EQ(std::tuple(report.converted, report.failed), std::tuple(1u, 1u));
    ASSERT_EQ(events.failures.size(), 1u);
    EXPECT_TRUE(events.failures[0].starts_with("res/spaces/town/space.bin: ")) << events.failures[0];
    EXPECT_NE(events.failures[0].find("symbolic link"), std::string::npos) << events.failures[0];
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

// A DDS whose PNG would be another file of the installation: that path is the other file's, whichever model runs
// first, so the same model is refused on any number of threads.
TEST(ExportInstallation, ATextureCopyNeverLandsOnAnotherFile) {
    test::TempDir dir;
    std::vector<test::PackageEntry> entries = model("m/dds", "maps/a.dds") + model("m/png", "maps/a.png");
    entries.push_back({"maps/a.dds", test::buildDds({}, test::ddsPicture(16, 16))});
    entries.push_back({"maps/a.png", "the game's own PNG"});
    test::Installation(dir / "game").package("a.pkg", entries);
    Packages game(dir / "game");
    for (unsigned jobs : {1U, 4U}) {
        SCOPED_TRACE(jobs);
        ExportOptions options;
        options.textures = TextureFormat::png;
        options.jobs = jobs;
        options.force = true;
        Recorded events;
        ExportReport report = exportInstallation(game, dir / "out", options, events);
        EXPECT_EQ(report.models[0].status, ExportStatus::failed);
        EXPECT_EQ(report.models[0].message,
                  "texture res/maps/a.dds would be written to maps/a.png, the output of "
                  "res/maps/a.png; nothing written for it");
        EXPECT_EQ(report.models[1].status, ExportStatus::converted);
        EXPECT_EQ(test::readFileText(dir / "out/maps/a.png"), "the game's own PNG");
        EXPECT_FALSE(fs::exists(dir / "out/maps/a.dds"));
    }
}

// A run told to stop finishes the job in flight and takes no other; the next run does the rest.
TEST(ExportInstallation, StopsBeforeTheNextJobWhenCancelled) {
    class CancelledAfterOne final : public ExportEvents {
    public:
        void stepped() override { done = true; }
        bool cancelled() override { return done; }
        std::atomic<bool> done{false};
    };
    test::TempDir dir;
    test::Installation(dir / "game").package("a.pkg", model("a/one") + model("a/two") + model("a/three"));
    Packages game(dir / "game");
    ExportOptions options;

    CancelledAfterOne events;
    ExportReport report = exportInstallation(game, dir / "out", options, events);
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(report.converted, 1u);
    EXPECT_EQ(std::count_if(report.models.begin(), report.models.end(),
                            [](const ExportItem& m) { return m.status == ExportStatus::pending; }),
              2);
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir / "out")) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path().filename().string());
        }
    }
    EXPECT_EQ(files.size(), 3u) << "one model, its material library and its stamp; no temporary file";

    Recorded rest;
    report = exportInstallation(game, dir / "out", options, rest);
    EXPECT_EQ(std::tuple(report.converted, report.upToDate, report.stopped), std::tuple(2u, 1u, false));
}

// What an export chooses for what its caller leaves open.
TEST(ExportInstallation, ChoosesTexturesUpAxisAndPathsAsEveryFrontEndDoes) {
    struct Case {
        ModelFormat format;
        std::optional<TextureFormat> asked;
        TextureFormat textures;
        bool referToDds;
    };
    for (const Case& c : {Case{ModelFormat::obj, std::nullopt, TextureFormat::dds, false},
                          Case{ModelFormat::gltf, std::nullopt, TextureFormat::png, false},
                          Case{ModelFormat::glb, TextureFormat::dds, TextureFormat::both, true},
                          Case{ModelFormat::glb, TextureFormat::both, TextureFormat::both, false},
                          Case{ModelFormat::dae, TextureFormat::png, TextureFormat::png, false}}) {
        ExportOptions options;
        options.format = c.format;
        chooseExportTextures(options, c.asked);
        EXPECT_EQ(std::pair(options.textures, options.referToDds), std::pair(c.textures, c.referToDds))
            << modelFormatName(c.format);
    }
    ExportOptions options;
    options.format = ModelFormat::dae;
    chooseExportUp(options, std::nullopt);
    EXPECT_EQ(options.model.writer.up, axes::Up::z);
    chooseExportUp(options, axes::Up::y);
    EXPECT_EQ(options.model.writer.up, axes::Up::y);

    EXPECT_EQ(exportPath("res/vehicles/tank//"), "vehicles/tank");
    EXPECT_EQ(exportPath("vehicles/tank.primitives"), "vehicles/tank.primitives");
    EXPECT_EQ(exportPath("../outside"), std::nullopt);
}

}  // namespace
}  // namespace varn
