// The one handle on an installation as every caller meets it: symbolic links beneath res/, which index caches
// it trusts, broken packages, loose files and their size limit, and the rules for paths and model pairs.
#include "tests/support/Capture.hpp"
#include "tests/support/PackageBuilder.hpp"
#include "tests/support/Process.hpp"
#include "tests/support/ShownPaths.hpp"
#include "varn/core/Error.hpp"
#include "varn/model/ModelPaths.hpp"
#include "varn/package/PackageForms.hpp"
#include "varn/package/Packages.hpp"
#include "varn/package/ResourcePath.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <functional>

namespace {

namespace fs = std::filesystem;
using varn::PackageFile;
using varn::PackageOptions;
using varn::Packages;
using varn::test::errorMessage;
using varn::test::Installation;
using varn::test::readFileText;
using varn::test::shown;
using varn::test::shownInJson;
using varn::test::TempDir;
using varn::test::writeFile;

// Reduces a listing to its paths and keeps its order, so the tests that compare the result check
// the sort order of the listing as well as its members.
std::vector<std::string> paths(const std::vector<PackageFile>& files) {
    std::vector<std::string> out;
    for (const PackageFile& file : files) {
        out.push_back(file.path);
    }
    return out;
}

// Links inside res/ that stay inside are followed; any that leave (relative or absolute, file or folder) are
// refused, and a loop ends in an error, never a hang. The listing follows the same rule.
TEST(InstallationLinks, StayBeneathRes) {
    TempDir dir;
    fs::path game = dir / "game";
    fs::path res = game / "res";
    Installation(game).package("p.pkg", {{"packed/p.txt", "packed"}}).loose("maps/real.dds", "inside");
    fs::create_directories(dir / "outside");
    writeFile(dir / "outside/secret.txt", "secret");
    fs::create_directories(res / "links");
    if (!varn::test::makeLink("../maps/real.dds", res / "links/inside.dds")) {
        GTEST_SKIP() << "this system makes no symbolic links";
    }
    fs::create_symlink(res / "maps/real.dds", res / "links/absolute-inside.dds");
    fs::create_symlink("../../../outside/secret.txt", res / "links/climbs.txt");
    fs::create_symlink(dir / "outside/secret.txt", res / "links/absolute.txt");
    fs::create_symlink("../maps", res / "links/maps-folder");
    fs::create_symlink(dir / "outside", res / "links/outside-folder");
    fs::create_symlink("loop-b", res / "links/loop-a");
    fs::create_symlink("loop-a", res / "links/loop-b");
    fs::create_symlink("..", res / "links/up");  // a folder loop for the listing

    varn::CapturedDiagnostics said;
    PackageOptions options;
    options.diagnostics = &said;
    Packages packages(game, options);
    const std::string leaves = " is a link that leaves the installation's res/ folder";
    struct Case {
        const char* path;
        const char* content;  // nullptr: an error
        std::string error;
    };
    const Case cases[] = {
        {"links/inside.dds", "inside", ""},
        {"links/absolute-inside.dds", "inside", ""},
        {"links/maps-folder/real.dds", "inside", ""},
        {"res/links/inside.dds", "inside", ""},
        {"links/up/maps/real.dds", "inside", ""},
        {"links/climbs.txt", nullptr, "'links/climbs.txt'" + leaves},
        {"links/absolute.txt", nullptr, "'links/absolute.txt'" + leaves},
        {"links/outside-folder/secret.txt", nullptr, "'links/outside-folder'" + leaves},
        {"links/up/links/absolute.txt", nullptr, "'links/absolute.txt'" + leaves},
        {"links/loop-a", nullptr, "'links/loop-a': too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.content != nullptr) {
            EXPECT_EQ(varn::asText(packages.read(c.path)), c.content);
            EXPECT_TRUE(packages.find(c.path));
            packages.extract(c.path, dir / "out.txt");
            EXPECT_EQ(readFileText(dir / "out.txt"), c.content);
            continue;
        }
        EXPECT_EQ(errorMessage([&] { packages.read(c.path); }), c.error);
        EXPECT_EQ(errorMessage([&] { packages.find(c.path); }), c.error);
        EXPECT_EQ(errorMessage([&] { packages.copy(c.path, [](varn::ByteView) {}); }), c.error);
        EXPECT_EQ(errorMessage([&] { packages.extract(c.path, dir / "never.txt"); }), c.error);
        EXPECT_FALSE(fs::exists(dir / "never.txt"));
    }

    std::vector<std::string> listed = paths(packages.list(""));
    // Links to folders are not entered by the listing: a loop (links/up) cannot make it run on.
    EXPECT_EQ(listed, (std::vector<std::string>{"packed/p.txt", "links/absolute-inside.dds", "links/inside.dds",
                                                "maps/real.dds"}));
    std::vector<std::string> warnings;
    for (const auto& warning : said.warnings()) {
        warnings.push_back(warning.message);
    }
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(warnings, (std::vector<std::string>{"'links/absolute.txt'" + leaves + "; left out",
                                                  "'links/climbs.txt'" + leaves + "; left out",
                                                  "'links/loop-a': too many levels of symbolic links; left out",
                                                  "'links/loop-b': too many levels of symbolic links; left out",
                                                  "'links/outside-folder'" + leaves + "; left out"}));
}

#ifdef _WIN32
// Junctions, Windows' folder links that any user may make, are links too: one that stays inside res/ is followed,
// one that leaves is refused and left out of the listing.
TEST(InstallationLinks, JunctionsStayBeneathRes) {
    TempDir dir;
    fs::path game = dir / "game";
    fs::path res = game / "res";
    Installation(game).loose("maps/real.dds", "inside");
    fs::create_directories(dir / "outside");
    writeFile(dir / "outside/secret.txt", "secret");
    fs::create_directories(res / "links");
    if (!varn::test::makeJunction(res / "maps", res / "links/maps-junction")) {
        GTEST_SKIP() << "this file system makes no junctions (wine makes none)";
    }
    ASSERT_TRUE(varn::test::makeJunction(dir / "outside", res / "links/outside-junction"));
    varn::CapturedDiagnostics said;
    PackageOptions options;
    options.diagnostics = &said;
    Packages packages(game, options);
    EXPECT_EQ(varn::asText(packages.read("links/maps-junction/real.dds")), "inside");
    const std::string refused = "'links/outside-junction' is a link that leaves the installation's res/ folder";
    EXPECT_EQ(errorMessage([&] { packages.read("links/outside-junction/secret.txt"); }), refused);
    EXPECT_EQ(errorMessage([&] { packages.extract("links/outside-junction/secret.txt", dir / "never.txt"); }), refused);
    EXPECT_FALSE(fs::exists(dir / "never.txt"));
    EXPECT_EQ(paths(packages.list("")), std::vector<std::string>{"maps/real.dds"});
}
#endif

// The cache serves only the installation it was built for, and only while no package is newer; otherwise it is
// rebuilt, with one trace line saying why.
TEST(InstallationCache, ForeignOrStaleCachesAreRebuilt) {
    struct Case {
        const char* what;
        // Prepares the second run after the first wrote the cache; returns the installation to open.
        std::function<fs::path(const fs::path& dir, const fs::path& cache)> prepare;
        const char* trace;  // the start of the trace line's reason; nullptr: the cache is used
    };
    auto age = [](const fs::path& file, int hours) { varn::test::age(file, std::chrono::hours(hours)); };
    const Case cases[] = {
        {"a fresh cache of this installation is used",
         [](const fs::path& dir, const fs::path&) { return dir / "g1"; }, nullptr},
        {"another installation's cache is rebuilt",
         [](const fs::path& dir, const fs::path&) { return dir / "g2"; }, "it was built for another installation"},
        {"a package newer than the cache",
         [&](const fs::path& dir, const fs::path& cache) {
             age(cache / "index.cache", 1);
             age(dir / "g1/res/packages", 2);
             return dir / "g1";
         },
         "res/packages/a.pkg changed after it was written"},
        {"a package added",
         [&](const fs::path& dir, const fs::path& cache) {
             Installation(dir / "g1").package("b.pkg", {{"b.txt", "b"}});
             age(dir / "g1/res/packages/b.pkg", 3);
             age(cache / "index.cache", 2);
             age(dir / "g1/res/packages/a.pkg", 3);
             age(dir / "g1/res/packages", 3);
             return dir / "g1";
         },
         "it does not hold"},
#ifndef _WIN32
        {"a FIFO in its place",
         [](const fs::path& dir, const fs::path& cache) {
             fs::remove(cache / "index.cache");
             EXPECT_EQ(::mkfifo((cache / "index.cache").c_str(), 0600), 0);
             return dir / "g1";
         },
         "it is not a regular file"},
#endif
        {"no cache yet",
         [](const fs::path& dir, const fs::path& cache) {
             fs::remove(cache / "index.cache");
             return dir / "g1";
         },
         "there is none yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::path cache = dir / "cache";
        Installation(dir / "g1").package("a.pkg", {{"one.txt", "1"}});
        Installation(dir / "g2").package("a.pkg", {{"two.txt", "2"}});
        PackageOptions options;
        options.cacheFolder = cache;
        Packages(dir / "g1", options);
        // A cache that is used is recognised by an entry no package holds.
        std::string text = readFileText(cache / "index.cache");
        ASSERT_TRUE(text.starts_with("{\"\": {"));
        text.insert(6, "\"planted.txt\": \"" + shownInJson(dir / "g1/res/packages/a.pkg") + "\", ");
        writeFile(cache / "index.cache", text);
        fs::path game = c.prepare(dir.path(), cache);
        varn::CapturedDiagnostics said;
        options.trace = true;
        options.diagnostics = &said;
        Packages packages(game, options);
        EXPECT_EQ(packages.list("").empty(), false);
        std::vector<std::string> traces = said.traces();
        if (c.trace == nullptr) {
            EXPECT_TRUE(traces.empty());
            EXPECT_TRUE(packages.reader().findFile("planted.txt"));
            continue;
        }
        EXPECT_FALSE(packages.reader().findFile("planted.txt"));
        ASSERT_EQ(traces.size(), 1u);
        EXPECT_EQ(traces[0].find("index cache " + shown(cache / "index.cache") + ": " + c.trace), 0u) << traces[0];
        EXPECT_TRUE(traces[0].ends_with("; rebuilt")) << traces[0];
        EXPECT_TRUE(fs::is_regular_file(cache / "index.cache"));
        EXPECT_NE(readFileText(cache / "index.cache").find(shownInJson(game / "res/packages/a.pkg")),
                  std::string::npos);
    }
}

// A package that is no archive is listed with its message; the rest of the installation works, and the listing
// holds the loose files with their sizes beside the packaged ones.
TEST(InstallationProblems, BrokenPackagesAreListedAndTheRestWorks) {
    TempDir dir;
    Installation(dir.path())
        .package("a.pkg", {{"models/a.txt", "packed a"}, {"models/same.txt", "packed"}})
        .loose("models/same.txt", "loose wins")
        .loose("Loose/Note.txt", "note");
    writeFile(dir / "res/packages/broken.pkg", "PK\x03\x04 no archive");
    PackageOptions options;
    options.cacheFolder = dir / "cache";
    for (int run = 0; run < 2; ++run) {  // the second run finds a cache, and still lists the broken package
        Packages packages(dir.path(), options);
        ASSERT_EQ(packages.problems().size(), 1u);
        EXPECT_EQ(packages.problems()[0].file, shown(fs::canonical(dir.path()) / "res/packages/broken.pkg"));
        EXPECT_FALSE(packages.problems()[0].message.empty());
        EXPECT_EQ(varn::asText(packages.read("models/a.txt")), "packed a");
        std::vector<PackageFile> listed = packages.list("");
        EXPECT_EQ(paths(listed), (std::vector<std::string>{"models/a.txt", "Loose/Note.txt", "models/same.txt"}));
        EXPECT_TRUE(listed[2].isLoose());
        EXPECT_EQ(listed[2].size, 10u);
        EXPECT_EQ(paths(packages.list("loose", false)), std::vector<std::string>{"Loose/Note.txt"});
        EXPECT_EQ(packages.folders(""), (std::vector<std::string>{"Loose", "models"}));
        // A visual written on a case-blind system finds the loose file in another spelling.
        EXPECT_EQ(varn::asText(packages.read("loose/note.txt")), "note");
    }
    EXPECT_EQ(errorMessage([&] { Packages(dir / "none"); }), "no such installation folder");
    try {
        Packages(dir / "none");
    } catch (const varn::Error& e) {
        EXPECT_EQ(e.kind(), varn::ErrorKind::io);
    }
}

// A loose file over the limit is refused with kind limit whichever way it is read.
TEST(InstallationLimits, LooseFilesObeyTheEntryLimit) {
    TempDir dir;
    // One file is at twice the limit and the other exactly at it: 1024 bytes under a limit of 1024
    // must still be accepted.
    Installation(dir.path()).loose("big.dds", std::string(2048, 'x')).loose("small.dds", std::string(1024, 'y'));
    PackageOptions options;
    options.maxEntrySize = 1024;
    Packages packages(dir.path(), options);
    const std::string error = "'big.dds' is larger than the maximum entry size of 1024 bytes";
    for (const std::function<void()>& read : std::vector<std::function<void()>>{
             [&] { packages.read("big.dds"); }, [&] { packages.copy("big.dds", [](varn::ByteView) {}); },
             [&] { packages.extract("big.dds", dir / "out.dds"); }}) {
        try {
            read();
            // Reached only when the read succeeds, which would otherwise pass unnoticed because
            // the checks sit in the catch block.
            ADD_FAILURE() << "no error";
        } catch (const varn::Error& e) {
            EXPECT_EQ(e.message(), error);
            EXPECT_EQ(e.kind(), varn::ErrorKind::limit);
        }
    }
    EXPECT_FALSE(fs::exists(dir / "out.dds"));
    EXPECT_EQ(packages.read("small.dds").size(), 1024u);
    EXPECT_EQ(packages.find("big.dds")->size, 2048u);  // finding is not reading
}

TEST(ResourcePaths, WithOrWithoutResAndTextures) {
    // Dots are resolved before a leading res is dropped: res/../x becomes x, while res/../../x
    // climbs above the root and gives no value. Only the whole name res counts, so resources/x
    // stays as it is, and res alone is the root, an empty path.
    const std::pair<const char*, const char*> paths[] = {
        {"models/x.model", "models/x.model"}, {"res/models/x.model", "models/x.model"},
        {"./res/models/x", "models/x"},       {"res", ""},
        {"res/../x", "x"},                    {"resources/x", "resources/x"},
        {"models/../../x", nullptr},          {"res/../../x", nullptr},
    };
    for (const auto& [path, expected] : paths) {
        SCOPED_TRACE(path);
        std::optional<std::string> below = varn::resourcePath(path);
        EXPECT_EQ(below.has_value(), expected != nullptr);
        if (below && expected != nullptr) {
            EXPECT_EQ(*below, expected);
            // The printed form reads back as the same path.
            EXPECT_EQ(varn::resourcePath(varn::displayResourcePath(*below)), below);
        }
    }
    // Texture names may use backslashes and keep their letter case. Absolute and server paths,
    // control characters such as a line break, and climbing above the root are refused. So are the
    // empty name and res, which resourcePath accepts as the root, since a texture has to be a
    // file.
    const std::pair<const char*, const char*> textures[] = {
        {"Maps\\Crate.dds", "Maps/Crate.dds"},
        {".\\maps\\..\\a.dds", "a.dds"},
        {"res/maps/a.dds", "maps/a.dds"},
        {"maps/../../a.dds", nullptr},
        {"/etc/passwd", nullptr},
        {"\\\\server\\a.dds", nullptr},
        {"maps/a\nb.dds", nullptr},
        {"", nullptr},
        {"res", nullptr},
    };
    for (const auto& [texture, expected] : textures) {
        SCOPED_TRACE(texture);
        std::optional<std::string> below = varn::textureResourcePath(texture);
        EXPECT_EQ(below.has_value(), expected != nullptr);
        if (below && expected != nullptr) {
            EXPECT_EQ(*below, expected);
        }
    }
}

TEST(ModelPairs, ProcessedWinsAndVisualsFollowLetterCase) {
    struct Visual {
        const char* primitives;
        const char* visual;
    };
    const Visual visuals[] = {
        {"a/x.primitives", "a/x.visual"},
        {"a/x.primitives_processed", "a/x.visual_processed"},
        {"A/X.PRIMITIVES", "A/X.VISUAL"},
        {"A/X.PRIMITIVES_PROCESSED", "A/X.VISUAL_PROCESSED"},
        {"a/x.Primitives", "a/x.visual"},
        {"a.b.primitives", "a.b.visual"},
    };
    for (const Visual& v : visuals) {
        EXPECT_EQ(varn::visualPathOf(v.primitives), v.visual) << v.primitives;
    }
    EXPECT_FALSE(varn::isPrimitivesPath("a/.primitives"));
    EXPECT_TRUE(varn::isPrimitivesPath("a/b.PRIMITIVES_processed"));
    EXPECT_EQ(varn::materialLibraryPathOf("out/a.b.obj"), "out/a.b.mtl");
    // An upper-case primitives file whose visual is in lower case finds it.
    EXPECT_EQ(varn::findVisual("M.PRIMITIVES", [](const std::string& p) { return p == "M.visual"; }), "M.visual");

    const std::vector<std::string> listed = {
        "m/both.primitives",  "m/both.primitives_processed", "m/both.visual", "m/both.visual_processed",
        "M/Case.Primitives",  "m/case.visual",               "m/plain.primitives", "m/plain.visual",
        "m/lonely.primitives", "m/note.txt"};
    std::vector<varn::ModelPair> models = varn::pairModels(listed);
    ASSERT_EQ(models.size(), 4u);
    EXPECT_EQ(models[0].primitives, "m/both.primitives_processed");
    EXPECT_EQ(models[0].visual, "m/both.visual_processed");
    EXPECT_EQ(models[0].shadowed, "m/both.primitives");
    EXPECT_EQ(models[1].primitives, "M/Case.Primitives");
    EXPECT_EQ(models[1].visual, "m/case.visual");
    EXPECT_EQ(models[1].stem, "m/case");
    EXPECT_EQ(models[2].primitives, "m/lonely.primitives");
    EXPECT_EQ(models[2].visual, "m/lonely.visual");  // missing: reading it says so
    EXPECT_EQ(models[3].stem, "m/plain");
    EXPECT_EQ(models[3].shadowed, "");
}

#ifdef VARN_TOOL_EXE
// pkg find answers what cat serves: a loose file before every package, named as it is spelt on disk.
TEST(PkgVerb, FindNamesWhatCatServes) {
    TempDir dir;
    Installation(dir.path())
        .package("a.pkg", {{"shadow.txt", "packed"}, {"packed.txt", "p"}})
        .loose("shadow.txt", "loose")
        .loose("text/Notes.TXT", "n");
    std::string game = dir.path().string();
    fs::path res = fs::canonical(dir.path()) / "res";
    const std::pair<std::string, fs::path> cases[] = {
        {"shadow.txt", res / "shadow.txt"},
        {"text/notes.txt", res / "text/Notes.TXT"},
        {"packed.txt", res / "packages/a.pkg"},
    };
    for (const auto& [path, named] : cases) {
        varn::test::ProcessResult r = varn::test::runProcess({VARN_TOOL_EXE, "pkg", "--game", game, "find", path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(shownInJson(named)), std::string::npos) << path << ": " << r.out;
    }
    EXPECT_EQ(varn::test::runProcess({VARN_TOOL_EXE, "pkg", "--game", game, "cat", "shadow.txt"}).out, "loose");
}

// Packages that add nothing (empty, or only names another package holds) are kept by the cache too: the second run
// uses it, with no rebuild and no repeated warning.
TEST(PkgVerb, TheCacheKeepsPackagesThatAddNothing) {
    TempDir dir;
    Installation(dir.path())
        .package("a.pkg", {{"one.txt", "1"}})
        .package("b.pkg", {{"ONE.txt", "again"}})
        .package("c.pkg", {});
    std::vector<std::string> args = {VARN_TOOL_EXE, "pkg", "--game", dir.path().string(), "--cache",
                                     (dir / "cache").string(), "--verbose", "ls"};
    varn::test::ProcessResult first = varn::test::runProcess(args);
    EXPECT_NE(first.err.find("ONE.txt is in multiple packages; " + shown("res/packages/a.pkg") + " wins"),
              std::string::npos)
        << first.err;
    varn::test::ProcessResult second = varn::test::runProcess(args);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.out, "one.txt\n");
}

// pkg prints data only on standard output, lists the root and top-level folders, and takes its options after
// the sub-verb too.
TEST(PkgVerb, DataOnlyOnStandardOutput) {
    TempDir dir;
    Installation(dir.path())
        .package("a.pkg", {{"top.txt", "top"}, {"models/six.txt", "sixsix"}, {"models/sub/deep.txt", "d"}})
        .package("b.pkg", {{"models/six.txt", "again"}})
        .loose("loose.txt", "l");
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), VARN_TOOL_EXE);
        return varn::test::runProcess(args);
    };
    std::string game = dir.path().string();
    const std::string warning =
        "Warning: models/six.txt is in multiple packages; " + shown("res/packages/a.pkg") + " wins\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"pkg", "--game", game, "cat", "models/six.txt"}, "sixsix"},
        {{"pkg", "cat", "--game", game, "res/models/six.txt"}, "sixsix"},
        {{"pkg", "ls", "--game", game}, "models/\ntop.txt\nloose.txt\n"},
        {{"pkg", "--game", game, "ls", "models"}, "models/sub/\nmodels/six.txt\n"},
        {{"pkg", "--game", game, "ls", "models/SIX.txt"}, "models/six.txt\n"},  // a file lists as itself
        {{"pkg", "--game", game, "ls", "-r", "-0", "res/models"}, std::string("models/six.txt") + '\0' + "models/sub/deep.txt" + '\0'},
        {{"pkg", "ls", "-r", "--game", game, "--max-entry-size", "1K"},
         "top.txt\nmodels/six.txt\nmodels/sub/deep.txt\nloose.txt\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        varn::test::ProcessResult result = run(c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, warning);
    }
    // A cache that is rebuilt says so at --verbose, on standard error.
    varn::test::ProcessResult verbose =
        run({"pkg", "ls", "--game", game, "--cache", (dir / "cache").string(), "--verbose", "models"});
    EXPECT_EQ(verbose.out, "models/sub/\nmodels/six.txt\n");
    EXPECT_NE(verbose.err.find("index cache " + shown(dir / "cache/index.cache") + ": there is none yet; rebuilt\n"),
              std::string::npos)
        << verbose.err;
}
#endif

}  // namespace
