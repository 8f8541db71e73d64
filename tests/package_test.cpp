#include "tests/support/Capture.hpp"
#include "tests/support/PackageBuilder.hpp"
#include "tests/support/Process.hpp"
#include "tests/support/ShownPaths.hpp"
#include "varn/core/Error.hpp"
#include "varn/package/PackageForms.hpp"

#include <gtest/gtest.h>

namespace {

using varn::IndexNode;
using varn::PackageReader;
using varn::test::Installation;
using varn::test::PackageEntry;
using varn::test::TempDir;
namespace fs = std::filesystem;
using varn::platform::pathFromUtf8;
using varn::platform::utf8;
using varn::test::errorMessage;
using varn::test::shown;
using varn::test::shownInJson;

// An installation with the cases that matter: letter case, top-level files, a directory entry, a duplicate across
// packages, loose files, names that only look like packages, and names that try to leave the folder.
class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In an entry, a third field of false stores the content without compression.
        // Shared/One.txt here and shared/ONE.txt in b.pkg differ only in letter case, so they
        // collide in the index.
        Installation(game())
            .package("a.pkg", {{"A/B/C.dat", "abc"},
                               {"x.txt", "top level"},
                               {"dir/sub/", ""},
                               {"Shared/One.txt", "from a"},
                               {"dir/sub/deep/f.bin", std::string(5000, 'z')},
                               {"../evil.txt", "evil", false},
                               {"/abs.txt", "abs"}})
            .package("b.pkg", {{"shared/ONE.txt", "from b"}, {"B/only.txt", "only b", false}})
            .package("c.pkg.old", {{"old/file.txt", "old"}})
            .package("D.PKG", {{"upper/file.txt", "upper"}})
            .loose("Shared/One.txt", "loose copy")
            .loose("loose/only.txt", "loose only");
        // A folder whose name looks like a package; the package list must leave it out.
        fs::create_directories(game() / "res/packages/folder.pkg");
    }

    fs::path game() const { return dir_.path() / "game"; }
    fs::path pkgPath(const std::string& name) const { return game() / "res/packages" / pathFromUtf8(name); }
    std::string pkg(const std::string& name) const { return shown(pkgPath(name)); }
    std::string pkgJson(const std::string& name) const { return shownInJson(pkgPath(name)); }
    PackageReader reader() const { return PackageReader(utf8(game())); }
    // A reader with its index built; the duplicate's warning is kept out of the test's output.
    PackageReader loaded() const {
        PackageReader r = reader();
        testing::internal::CaptureStdout();
        r.loadIndex();
        testing::internal::GetCapturedStdout();
        return r;
    }
    static std::string read(PackageReader& r, const std::string& path) {
        varn::Bytes bytes = r.open(path)->readAll();
        return std::string(varn::asText(bytes));
    }

    TempDir dir_;
};

TEST_F(PackageTest, PackageListKeepsNamesHoldingPkgCaseSensitively) {
    PackageReader r = reader();
    r.loadPackageList();
    ASSERT_TRUE(r.packages);
    // The name needs to hold ".pkg" anywhere, not at its end, so c.pkg.old is in, while D.PKG
    // fails on letter case. The order matters too: a.pkg comes before b.pkg and so keeps the entry
    // they share.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"a.pkg", pkg("a.pkg")}, {"b.pkg", pkg("b.pkg")}, {"c.pkg.old", pkg("c.pkg.old")}};
    EXPECT_EQ(*r.packages, expected);
}

TEST_F(PackageTest, FindFileIgnoresLetterCase) {
    PackageReader r = reader();
    testing::internal::CaptureStdout();
    r.loadIndex();
    // The first listed package keeps a duplicate; one warning names the entry as the later package stores it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: ../evil.txt in " + pkg("a.pkg") +
                  " leaves res/ and is left out\nWarning: shared/ONE.txt is in multiple packages; " +
                  shown("res/packages/a.pkg") + " wins\n");
    struct Case {
        const char* path;
        const char* package;  // nullptr: absent; "/": a folder
    };
    const Case cases[] = {
        {"a/b/c.dat", "a.pkg"},
        {"A/B/C.DAT", "a.pkg"},
        {"x.txt", "a.pkg"},
        {"X.TXT", "a.pkg"},
        {"dir/sub/", "a.pkg"},
        {"dir/sub", "/"},
        {"a/b", "/"},
        {"shared/one.txt", "a.pkg"},
        {"b/only.txt", "b.pkg"},
        {"old/file.txt", "c.pkg.old"},
        {"upper/file.txt", nullptr},
        {"a/b/missing.dat", nullptr},
        {"nowhere/c.dat", nullptr},
        {"a/b/c.dat/x", nullptr},
        {"../evil.txt", nullptr},
        {"/abs.txt", "a.pkg"},
        {"loose/only.txt", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::optional<IndexNode> found = r.findFile(c.path);
        if (c.package == nullptr) {
            EXPECT_FALSE(found);
        } else if (std::string(c.package) == "/") {
            ASSERT_TRUE(found);
            EXPECT_TRUE(found->isFolder());
        } else {
            ASSERT_TRUE(found);
            ASSERT_TRUE(found->isFile());
            EXPECT_EQ(found->package(), pkg(c.package));
        }
    }
    // A directory entry is the key "" of its own folder map.
    EXPECT_EQ(r.findFile("DIR/SUB")->toJson(),
              "{\"\": \"" + pkgJson("a.pkg") + "\", \"deep\": {\"f.bin\": \"" + pkgJson("a.pkg") + "\"}}");
}

TEST_F(PackageTest, OpenAndExtractUnderAnyLetterCaseLooseFilesFirst) {
    if (!varn::test::caseSensitiveNames()) {
        GTEST_SKIP() << "needs names that differ only in letter case";
    }
    PackageReader r = loaded();
    EXPECT_EQ(read(r, "a/b/c.dat"), "abc");
    EXPECT_EQ(read(r, "A/b/C.Dat"), "abc");
    EXPECT_EQ(read(r, "dir/sub/deep/F.BIN"), std::string(5000, 'z'));
    EXPECT_EQ(read(r, "Shared/One.txt"), "loose copy");
    EXPECT_EQ(read(r, "shared/one.txt"), "from a");  // the loose file's name is matched as the file system does
    EXPECT_EQ(read(r, "loose/only.txt"), "loose only");
    EXPECT_EQ(r.open("A/B/C.DAT")->name(), "A/B/C.DAT");

    fs::path out = dir_.path() / "out";
    EXPECT_TRUE(r.extract("A/B/C.DAT", (out / "a/b.dat").string()));  // creates out/ and out/a/
    EXPECT_EQ(varn::test::readFileText(out / "a/b.dat"), "abc");
    EXPECT_TRUE(r.extractFile("x.txt", (out / "a/b.dat").string()));  // replaces
    EXPECT_EQ(varn::test::readFileText(out / "a/b.dat"), "top level");
    EXPECT_TRUE(r.extract("Shared/One.txt", (out / "loose.txt").string()));
    EXPECT_EQ(varn::test::readFileText(out / "loose.txt"), "loose copy");
    EXPECT_TRUE(r.extract("loose/only.txt", (out / "only.txt").string()));
    EXPECT_EQ(varn::test::readFileText(out / "only.txt"), "loose only");

    // Entry names are only keys: the output goes where the caller says. A name that climbs out of res/ is no
    // resource at all.
    fs::path jail = dir_.path() / "jail";
    EXPECT_TRUE(r.extract("/abs.txt", (jail / "safe.bin").string()));
    EXPECT_EQ(varn::test::readFileText(jail / "safe.bin"), "abs");
    EXPECT_EQ(std::distance(fs::directory_iterator(jail), fs::directory_iterator()), 1);
}

TEST_F(PackageTest, FailuresCarryTheirMessages) {
    PackageReader r = loaded();
    EXPECT_EQ(errorMessage([&] { r.open("nowhere/c.dat"); }), "Failed to find file 'nowhere/c.dat'");
    EXPECT_EQ(errorMessage([&] { r.extract("a/b/missing.dat", "unused"); }), "Failed to find file 'a/b/missing.dat'");
    // The folder is in the index, so this gets a message of its own instead of "Failed to find
    // file".
    EXPECT_EQ(errorMessage([&] { r.open("a/b"); }), "'a/b' is a folder of the package index, not a file");
    EXPECT_EQ(errorMessage([&] { r.open("x.txt", "wb"); }), "cannot open 'x.txt' with mode 'wb': only reading is supported");
    // walk() alone does not fail; the path is looked up when begin() asks for the first text.
    EXPECT_EQ(errorMessage([&] { r.walk("nowhere").begin(); }), "Failed to find path 'nowhere'");
    // The entry was left out of the index, yet the message is not the one for an absent file: a
    // path that climbs out of res/ is refused as such.
    EXPECT_EQ(errorMessage([&] { r.open("../evil.txt"); }), "'../evil.txt' leaves the installation's res/ folder");
    // The path is judged as a whole, not by its first part: a/ goes one level down, the first ../
    // returns to res/ and the next two climb above it.
    EXPECT_EQ(errorMessage([&] { r.extract("a/../../../outside.txt", "unused"); }),
              "'a/../../../outside.txt' leaves the installation's res/ folder");

    // A stale index names a package that lacks the entry.
    PackageReader stale = reader();
    // An index set by hand is used without loading the packages. Its key is in lower case because
    // lookups lower-case the path: old/GONE.txt is found in the index, and the failure comes only
    // when b.pkg turns out to have no such entry.
    stale.index = varn::PackageIndex::create();
    stale.index->addFile(stale.index->addFolder(varn::PackageIndex::top, "old"), "gone.txt", pkg("b.pkg"));
    EXPECT_EQ(errorMessage([&] { stale.extract("old/GONE.txt", "unused"); }), "Failed to extract file 'old/GONE.txt'");
    EXPECT_EQ(errorMessage([&] { stale.open("old/GONE.txt"); }), "Failed to find open 'old/GONE.txt'");

    // A reader made without a folder can exist; it fails at the first call that needs the
    // packages.
    EXPECT_EQ(errorMessage([] { PackageReader().findFile("x"); }), "no installation folder is set");
    EXPECT_NE(errorMessage([&] {
                  PackageReader((dir_.path() / "none").string()).findFile("x");
              }).find("cannot list the package folder"),
              std::string::npos);
}

TEST_F(PackageTest, APackageThatIsNotZipEndsLoadIndexKeepingWhatCameBefore) {
    // The file begins with the signature of a zip entry but lacks the end record a zip reader
    // starts from. Its name puts it after the other packages, so those are already indexed when it
    // fails.
    varn::test::writeFile(game() / "res/packages/zz.pkg", "PK\x03\x04" + std::string(100, '?'));
    TempDir cache;
    // A cache folder is given so that the last check means something: without one there would be
    // no cache in any case.
    PackageReader r(game().string(), cache.path().string());
    testing::internal::CaptureStdout();
    std::string error = errorMessage([&] { r.loadIndex(); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "not a zip archive (no end of central directory record)");
    EXPECT_TRUE(r.findFile("old/file.txt"));
    // The partial index must not be saved, since a later reader would trust it and never see the
    // packages that were not reached.
    EXPECT_FALSE(r.isIndexCache());
}

TEST_F(PackageTest, WalkIsLazyAndFollowsInsertionOrder) {
    PackageReader r = reader();
    auto collect = [&](const std::string& path, bool recursive) {
        std::vector<std::string> out;
        for (const std::string& text : r.walk(path, recursive)) {
            out.push_back(text);
        }
        return out;
    };
    using List = std::vector<std::string>;
    PackageReader::Walk lazy = r.walk("nowhere");  // nothing happens until the first text is asked for
    EXPECT_FALSE(r.index);
    testing::internal::CaptureStdout();
    // begin() loads the index, and with it come the warnings, so the capture has to surround this
    // call and not the one that creates the walk.
    auto it = r.walk("dir/sub").begin();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.index);
    EXPECT_EQ(*it, "dir/sub/");
    // Texts below a folder use the lower-case names of the index, however the path was spelled.
    // The first one is the directory entry: the folder path, a slash and an empty name.
    EXPECT_EQ(collect("Dir/Sub", true), (List{"dir/sub/", "dir/sub/deep/f.bin"}));
    // Without recursion only the files directly in the folder are given, so deep/ and its content
    // are left out without a trace.
    EXPECT_EQ(collect("dir/sub", false), (List{"dir/sub/"}));
    // For a path that names a file the walk gives that one path, in the caller's spelling.
    EXPECT_EQ(collect("a/b/C.dat", true), (List{"a/b/C.dat"}));
    // A bare name is looked up among the top-level files, as findFile does.
    EXPECT_EQ(errorMessage([&] { collect("dir", true); }), "Failed to find path 'dir'");
}

// The cache text, byte for byte: insertion order, ", " and ": ", ASCII with \u escapes, no final newline; only
// ASCII letters are lower-cased.
TEST(PackageCache, TextIsExactAndReadBack) {
    TempDir dir;
    Installation(dir.path())
        .package("p.pkg", {{"Zeta/Alpha.TXT", "1"}, {"Top.txt", "2"}, {"zeta/ÜBER.txt", "3"}, {"zeta/", ""}});
    std::string cache = utf8(dir.path() / "cache");
    PackageReader r(utf8(dir.path()), cache);
    r.loadIndex();
    std::string p = shown(dir.path() / "res/packages/p.pkg");
    std::string j = shownInJson(dir.path() / "res/packages/p.pkg");
    EXPECT_EQ(varn::test::readFileText(pathFromUtf8(r.indexCachePath())),
              "{\"zeta\": {\"alpha.txt\": \"" + j + "\", \"\\u00dcber.txt\": \"" + j + "\", \"\": \"" + j +
                  "\"}, \"\": {\"top.txt\": \"" + j + "\"}}");

    // A new reader trusts the cache: the packages are not opened again, even when they are gone.
    fs::remove(dir.path() / "res/packages/p.pkg");
    PackageReader again(utf8(dir.path()), cache);
    ASSERT_TRUE(again.findFile("ZETA/ÜbeR.txt"));
    EXPECT_FALSE(again.findFile("zeta/über.txt"));  // only ASCII letters are lower-cased
    EXPECT_EQ(again.findFile("zeta/alpha.txt")->package(), p);
}

TEST(PackageCache, IsTrustedAsItIsAndRebuiltWhenBroken) {
    TempDir dir;
    Installation(dir.path()).package("p.pkg", {{"f.txt", "1"}});
    fs::path cache = dir.path() / "cache";
    fs::create_directories(cache);
    std::string rebuilt = "{\"\": {\"f.txt\": \"" + shownInJson(dir.path() / "res/packages/p.pkg") + "\"}}";
    struct Case {
        std::string text;
        bool kept;
    };
    const Case cases[] = {
        {"{\"\": {\"f.txt\": \"/moved/p.pkg\"}}", true},
        {"{}", true},
        {"", false},
        {"{\"\": {\"f.txt\": ", false},
        {"null", false},
        {"[1]", false},
        {"{\"\": {\"f.txt\": 1}}", false},
        {"not json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        varn::test::writeFile(cache / "index.cache", c.text);
        PackageReader r(utf8(dir.path()), utf8(cache));
        std::optional<IndexNode> found = r.findFile("f.txt");
        EXPECT_EQ(varn::test::readFileText(cache / "index.cache"), c.kept ? c.text : rebuilt);
        if (c.text == "{}") {
            EXPECT_FALSE(found);
        } else {
            ASSERT_TRUE(found);
            EXPECT_EQ(found->package(), c.kept ? "/moved/p.pkg" : shown(dir.path() / "res/packages/p.pkg"));
        }
    }
}

TEST(PackageNames, AnUndecodablePackageNameIsSkippedWithAWarning) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps file names as UTF-16: no name there holds a byte that is not UTF-8";
#endif
    TempDir dir;
    Installation(dir.path()).package("bad\xff.pkg", {{"f.txt", "1"}}).package("good.pkg", {{"g.txt", "2"}});
    PackageReader r(utf8(dir.path()));
    testing::internal::CaptureStdout();
    r.loadIndex();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Warning: Can't decode package name " + dir.path().string() + "/res/packages/bad\\xFF.pkg\n");
    EXPECT_FALSE(r.findFile("f.txt"));
    EXPECT_TRUE(r.findFile("g.txt"));
}

// Names stored without the UTF-8 flag in code page 437 read as libzip reads them; the index and the entry lookup
// agree, so such a file opens.
TEST(PackageNames, CodePage437NamesAreDecoded) {
    TempDir dir;
    Installation(dir.path()).package("p.pkg", {{"x/caf\x82/N\x94.txt", "cp437", true, true}});
    PackageReader r(utf8(dir.path()));
    std::optional<IndexNode> folder = r.findFile("X/CAFé");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->toJson(), "{\"n\\u00f6.txt\": \"" + shownInJson(dir.path() / "res/packages/p.pkg") + "\"}");
    varn::Bytes bytes = r.open("x/café/nö.txt")->readAll();
    EXPECT_EQ(varn::asText(bytes), "cp437");
}

// Entries are read from their own bytes (stored, deflated, empty ones) with the CRC checked; other methods through
// libzip.
TEST(PackageNames, EntryContentIsCheckedAgainstItsCrc) {
    TempDir dir;
    std::string big(70000, 'q');
    Installation(dir.path())
        .package("p.pkg", {{"d/stored.txt", "STORED-CONTENT", false},
                           {"d/deflated.txt", big},
                           {"d/empty.txt", "", true},
                           {"d/empty-stored.txt", "", false},
                           {"d/bzip2.txt", big, true, false, true}});
    PackageReader r(utf8(dir.path()));
    auto read = [&](const std::string& path) {
        varn::Bytes bytes = r.open(path)->readAll();
        return std::string(varn::asText(bytes));
    };
    EXPECT_EQ(read("d/stored.txt"), "STORED-CONTENT");
    EXPECT_EQ(read("d/deflated.txt"), big);
    EXPECT_EQ(read("d/empty.txt"), "");
    EXPECT_EQ(read("d/empty-stored.txt"), "");
    EXPECT_EQ(read("d/bzip2.txt"), big);  // through libzip

    fs::path file = dir.path() / "res/packages/p.pkg";
    std::string bytes = varn::test::readFileText(file);
    bytes[bytes.find("STORED-CONTENT")] = 's';
    varn::test::writeFile(file, bytes);
    EXPECT_EQ(errorMessage([&] { read("d/stored.txt"); }), "CRC mismatch in entry 'd/stored.txt'");
}

TEST(PackageNames, Zip64ArchivesWithManyEntriesAreListed) {
    TempDir dir;
    std::vector<PackageEntry> entries;
    for (int i = 0; i < 70000; ++i) {
        entries.push_back({"d/f/" + std::to_string(i), "", false});
    }
    Installation(dir.path()).package("big.pkg", entries);
    PackageReader r(utf8(dir.path()));
    ASSERT_TRUE(r.findFile("d/f"));
    EXPECT_EQ(r.findFile("d/f")->size(), 70000u);
    EXPECT_TRUE(r.findFile("d/f/69999"));
}

#ifdef VARN_TOOL_EXE
TEST_F(PackageTest, VarnPkgEndToEnd) {
    std::string cache = (dir_.path() / "cache").string();
    auto run = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = {VARN_TOOL_EXE, "pkg", "--game", game().string(), "--cache", cache};
        argv.insert(argv.end(), args.begin(), args.end());
        return varn::test::runProcess(argv);
    };
    varn::test::ProcessResult found = run({"find", "A/B/C.DAT"});
    EXPECT_EQ(found.status, 0);
    // Built by appends: GCC 12 for mingw sees a false overlap in `"\"" + std::string&&`.
    std::string quoted = "\"";
    quoted += pkgJson("a.pkg");
    quoted += "\"\n";
    EXPECT_EQ(found.out, quoted);
    EXPECT_EQ(found.err, "Warning: ../evil.txt in " + pkg("a.pkg") +
                             " leaves res/ and is left out\nWarning: shared/ONE.txt is in multiple packages; " +
                             shown("res/packages/a.pkg") + " wins\n");
    EXPECT_TRUE(fs::exists(cache + "/index.cache"));

    found = run({"find", "a/b"});  // from the cache now: no warning
    EXPECT_EQ(found.out, "{\"c.dat\": \"" + pkgJson("a.pkg") + "\"}\n");
    EXPECT_EQ(found.err, "");

    varn::test::ProcessResult missing = run({"find", "a/b/none"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");

    // A folder lists its sub-folders; directory entries are no files.
    varn::test::ProcessResult listed = run({"ls", "dir/sub"});
    EXPECT_EQ(listed.out, "dir/sub/deep/\n");
    listed = run({"ls", "--recursive", "dir/sub"});
    EXPECT_EQ(listed.out, "dir/sub/deep/f.bin\n");

    varn::test::ProcessResult cat = run({"cat", "a/B/c.DAT"});
    EXPECT_EQ(cat.status, 0);
    EXPECT_EQ(cat.out, "abc");

    fs::path out = dir_.path() / "x/y.dat";
    EXPECT_EQ(run({"extract", "dir/sub/deep/f.bin", out.string()}).status, 0);
    EXPECT_EQ(varn::test::readFileText(out), std::string(5000, 'z'));

    varn::test::ProcessResult failed = run({"cat", "no/such.file"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "varn: Failed to find file 'no/such.file'\n");
    EXPECT_EQ(run({"nonsense"}).status, 2);
}
#endif

}  // namespace
