// The installation handle and the limits on what hostile packages can cost: entry sizes, cache files, paths that
// climb out of res/, and names that carry control characters.
#include "varn/package/Packages.hpp"
#include "varn/package/PackageForms.hpp"
#include "tests/support/Capture.hpp"
#include "tests/support/PackageBuilder.hpp"
#include "tests/support/Process.hpp"
#include "tests/support/ShownPaths.hpp"
#include "tests/support/WorkingFolder.hpp"
#include "varn/core/Error.hpp"
#include "varn/package/ResourcePath.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using varn::test::errorMessage;
using varn::PackageFile;
using varn::PackageOptions;
using varn::Packages;
using varn::test::Installation;
using varn::test::PackageEntry;
using varn::test::readFileText;
using varn::test::TempDir;
using varn::test::writeFile;

// Sets the uncompressed size that entry `name` claims, in its central directory record and its local header.
void patchClaimedSize(const fs::path& package, const std::string& name, std::uint32_t size) {
    std::string bytes = readFileText(package);
    for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
        std::uint16_t nameLength;
        std::memcpy(&nameLength, &bytes[at + 28], 2);
        if (bytes.compare(at + 46, nameLength, name) != 0) {
            continue;
        }
        std::memcpy(&bytes[at + 24], &size, 4);
        std::uint32_t local;
        std::memcpy(&local, &bytes[at + 42], 4);
        std::memcpy(&bytes[local + 22], &size, 4);
        writeFile(package, bytes);
        return;
    }
    FAIL() << "no entry " << name;
}

// Every compression method obeys the limit, whether the entry claims too much or inflates past its claim, and
// content just at the limit still streams through.
TEST(ZipLimits, EntriesNeverYieldMoreThanTheMaximum) {
    constexpr std::uint64_t limit = 4096;
    TempDir dir;
    std::string atLimit(limit, 'x');
    std::string over(limit + 1, 'x');
    Installation(dir.path())
        .package("p.pkg", {{"deflate/at-limit", atLimit},
                           {"deflate/over", over},
                           {"stored/at-limit", atLimit, false},
                           {"stored/over", over, false},
                           {"bzip2/at-limit", atLimit, true, false, true},
                           {"bzip2/over", over, true, false, true},
                           {"bzip2/claims-less", std::string(100000, 'z'), true, false, true},
                           {"deflate/claims-huge", "tiny"},
                           {"deflate/claims-less", std::string(3000, 'q')}});
    fs::path package = dir.path() / "res/packages/p.pkg";
    patchClaimedSize(package, "bzip2/claims-less", 10);
    patchClaimedSize(package, "deflate/claims-huge", 0xFFFFFFF0);
    patchClaimedSize(package, "deflate/claims-less", 1000);

    struct Case {
        const char* path;
        const char* error;  // nullptr: the content reads whole
    };
    const Case cases[] = {
        {"deflate/at-limit", nullptr},
        {"stored/at-limit", nullptr},
        {"bzip2/at-limit", nullptr},
        {"deflate/over", "entry 'deflate/over' is larger than the maximum entry size of 4096 bytes (it claims 4097)"},
        {"stored/over", "entry 'stored/over' is larger than the maximum entry size of 4096 bytes (it claims 4097)"},
        {"bzip2/over", "entry 'bzip2/over' is larger than the maximum entry size of 4096 bytes (it claims 4097)"},
        // libzip is not trusted with the claim: the bytes are counted as they come and held to it.
        {"bzip2/claims-less", "entry 'bzip2/claims-less' holds more than the 10 bytes it claims"},
        {"deflate/claims-huge",
         "entry 'deflate/claims-huge' is larger than the maximum entry size of 4096 bytes (it claims 4294967280)"},
        {"deflate/claims-less", "entry 'deflate/claims-less' holds more than the 1000 bytes it claims"},
    };
    PackageOptions options;
    options.maxEntrySize = limit;
    Packages packages(dir.path(), options);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::size_t largestPiece = 0;
        std::string copied;
        std::string error = errorMessage([&] {
            packages.copy(c.path, [&](varn::ByteView piece) {
                largestPiece = std::max(largestPiece, piece.size());
                copied += varn::asText(piece);
            });
        });
        EXPECT_EQ(errorMessage([&] { packages.read(c.path); }), error);
        EXPECT_EQ(errorMessage([&] { packages.extract(c.path, dir.path() / "out" / c.path); }), error);
        if (c.error == nullptr) {
            EXPECT_EQ(error, "(no error)");
            EXPECT_EQ(copied, atLimit);
            EXPECT_EQ(readFileText(dir.path() / "out" / c.path), atLimit);
        } else {
            EXPECT_EQ(error, c.error);
            EXPECT_FALSE(fs::exists(dir.path() / "out" / c.path));
        }
        EXPECT_LE(largestPiece, std::size_t{1} << 16);
    }
    try {
        packages.read("bzip2/over");
    } catch (const varn::Error& e) {
        EXPECT_EQ(e.kind(), varn::ErrorKind::limit);
    }
    // The reader underneath keeps the same limit for open().
    EXPECT_EQ(errorMessage([&] { packages.reader().open("stored/over"); }), std::string(cases[4].error));
}

TEST(ResourcePaths, NormalisedPathsStayInsideRes) {
    const std::pair<const char*, const char*> cases[] = {
        {"a/b/c.dat", "a/b/c.dat"},
        {"/a//b/./c", "a/b/c"},
        {"a/../b", "b"},
        {"A/B/../C.DAT", "A/C.DAT"},
        {"", ""},
        {"a/..", ""},
        {"../x", nullptr},
        {"a/../../x", nullptr},
        {"..", nullptr},
        {"../../../outside.txt", nullptr},
        {"a/b/../../../x", nullptr},
        {"...", "..."},
        {"a..b/..c", "a..b/..c"},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        std::optional<std::string> normal = varn::normaliseResourcePath(path);
        if (expected == nullptr) {
            EXPECT_FALSE(normal);
        } else {
            ASSERT_TRUE(normal);
            EXPECT_EQ(*normal, expected);
        }
    }
}

// A resource's kind comes from its last extension in any letter case; a name that is only an extension has none.
TEST(Packages, ResourceKindByName) {
    const std::pair<const char*, const char*> cases[] = {
        {"content/a/B.Primitives_Processed", "model"},
        {"b.PRIMITIVES", "model"},
        {"objects/crate.model", "object"},
        {"maps/a.dds", "texture"},
        {"maps/a.PNG", "texture"},
        {"spaces/x/space.bin", "space"},
        {"trees/oak.ctree", "tree"},
        {"b.visual_processed", "xml"},
        {"system/data.xml", "xml"},
        {"b.primitives.txt", "file"},
        {"maps/.dds", "file"},
        {"readme", "file"},
    };
    for (const auto& [path, kind] : cases) {
        EXPECT_EQ(varn::resourceKindName(varn::resourceKindOf(path)), kind) << path;
    }
}

// The handle over an installation: loose files first, sizes and times from where the bytes live, listings with
// sizes, and reads from many threads at once.
// Loose files written on a case-blind system: the exact name first, else the one other spelling; two other
// spellings are an error naming both.
TEST(Packages, LooseFilesInAnotherCase) {
    if (!varn::test::caseSensitiveNames()) {
        GTEST_SKIP() << "needs names that differ only in letter case";
    }
    TempDir dir;
    Installation(dir.path())
        .loose("maps/XCrash.dds", "one")
        .loose("maps/twice.dds", "exact")
        .loose("maps/Twice.dds", "other")
        .loose("maps/pair/a.dds", "a")
        .loose("maps/pair/A.dds", "A");
    Packages packages(dir.path());
    EXPECT_EQ(varn::asText(packages.read("maps/xcrash.dds")), "one");
    EXPECT_EQ(varn::asText(packages.read("maps/twice.dds")), "exact");
    EXPECT_EQ(varn::asText(packages.read("maps/pair/A.dds")), "A");
    EXPECT_EQ(errorMessage([&] { packages.read("maps/pair/a.DDS"); }),
              "'res/maps/pair/A.dds' and 'res/maps/pair/a.dds' differ only in letter case; 'maps/pair/a.DDS' could "
              "be either");
}

TEST(Packages, FindsReadsListsAndServesThreads) {
    TempDir dir;
    std::vector<PackageEntry> many;
    for (int i = 0; i < 200; ++i) {
        many.push_back({"Content/Models/M" + std::to_string(i) + ".model", std::string(100 + i, 'a' + i % 26)});
    }
    many.push_back({"content/", ""});
    many.push_back({"Top.txt", "top"});
    Installation(dir.path())
        .package("a.pkg", many)
        .package("b.pkg", {{"content/textures/t.dds", "texture", false}})
        .loose("content/loose.txt", "loose!");
    const fs::path aFile = dir.path() / "res/packages/a.pkg";
    std::string a = varn::test::shown(aFile);
    fs::last_write_time(aFile, fs::last_write_time(aFile) - std::chrono::hours(2));
#ifdef _WIN32
    // Windows keeps a file's time in steps of 100 ns since 1601; each step shows: 2020-01-01 00:00:00.1234567.
    HANDLE file = ::CreateFileW(aFile.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    constexpr std::uint64_t ticks = 132223104001234567;
    FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    ASSERT_TRUE(::SetFileTime(file, nullptr, nullptr, &written));
    ::CloseHandle(file);
#endif
    Packages packages(dir.path());

    std::optional<PackageFile> packed = packages.find("CONTENT/models/m7.MODEL");
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->size, 107u);
    EXPECT_EQ(packed->package, a);
    EXPECT_FALSE(packed->isLoose());
#ifdef _WIN32
    EXPECT_EQ(packed->mtime, 1577836800123456700);
#else
    struct stat status {};
    ASSERT_EQ(::stat(a.c_str(), &status), 0);
    EXPECT_EQ(packed->mtime, status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec);
#endif
    EXPECT_EQ(packages.mtime("content/models/m7.model"), packed->mtime);

    std::optional<PackageFile> loose = packages.find("content/loose.txt");
    ASSERT_TRUE(loose);
    EXPECT_TRUE(loose->isLoose());
    EXPECT_EQ(loose->size, 6u);
    EXPECT_GT(loose->mtime, packed->mtime);
    EXPECT_FALSE(packages.find("content/models"));
    EXPECT_FALSE(packages.find("content/none.txt"));
    EXPECT_EQ(errorMessage([&] { packages.find("../x"); }), "'../x' leaves the installation's res/ folder");
    EXPECT_EQ(errorMessage([&] { packages.read("content/none.txt"); }), "Failed to find file 'content/none.txt'");

    std::vector<PackageFile> listed = packages.list("Content");
    ASSERT_EQ(listed.size(), 202u);  // no directory entry; the loose file last
    EXPECT_EQ(listed[0].path, "content/models/m0.model");
    EXPECT_EQ(listed[0].size, 100u);
    EXPECT_EQ(listed[200].path, "content/textures/t.dds");
    EXPECT_EQ(listed[200].size, 7u);
    EXPECT_EQ(listed[201].path, "content/loose.txt");
    EXPECT_TRUE(listed[201].isLoose());
    EXPECT_EQ(packages.list("content", false).size(), 1u);
    EXPECT_EQ(packages.list("").size(), 203u);
    EXPECT_EQ(packages.list("top.txt")[0].size, 3u);
    EXPECT_EQ(errorMessage([&] { packages.list("nowhere"); }), "Failed to find path 'nowhere'");

    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; i < 200; i += 2) {
                varn::Bytes bytes = packages.read("content/models/m" + std::to_string(i) + ".model");
                if (varn::asText(bytes) != std::string(100 + i, 'a' + i % 26)) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// A path the installation holds nothing at fails with kind notFound, whatever the call, so callers branch on the
// kind; a path that is refused (it climbs out, or could be either of two files) is no such failure.
TEST(Packages, WhatIsNotThereIsNotFound) {
    TempDir dir;
    Installation(dir.path())
        .package("a.pkg", {{"content/", ""}, {"content/models/m.model", "m"}})
        .loose("maps/pair/a.dds", "a")
        .loose("maps/pair/A.dds", "A");
    Packages packages(dir.path());
    struct Case {
        const char* what;
        std::function<void()> call;
        varn::ErrorKind kind;
        std::string message;
    };
    const Case cases[] = {
        {"read", [&] { packages.read("content/none.txt"); }, varn::ErrorKind::notFound,
         "Failed to find file 'content/none.txt'"},
        {"read a folder", [&] { packages.read("content/models"); }, varn::ErrorKind::notFound,
         "'content/models' is a folder of the package index, not a file"},
        {"mtime", [&] { packages.mtime("content/none.txt"); }, varn::ErrorKind::notFound,
         "Failed to find file 'content/none.txt'"},
        {"extract", [&] { packages.extract("content/none.txt", dir.path() / "out/none.txt"); },
         varn::ErrorKind::notFound, "Failed to find file 'content/none.txt'"},
        {"list", [&] { packages.list("nowhere"); }, varn::ErrorKind::notFound, "Failed to find path 'nowhere'"},
        {"folders", [&] { packages.folders("nowhere"); }, varn::ErrorKind::notFound, "Failed to find path 'nowhere'"},
        {"reader's open", [&] { packages.reader().open("content/none.txt"); }, varn::ErrorKind::notFound,
         "Failed to find file 'content/none.txt'"},
        {"reader's open of a folder", [&] { packages.reader().open("content/models"); }, varn::ErrorKind::notFound,
         "'content/models' is a folder of the package index, not a file"},
        {"climbing out", [&] { packages.find("../x"); }, varn::ErrorKind::invalid,
         "'../x' leaves the installation's res/ folder"},
        {"two spellings", [&] { packages.find("maps/pair/a.DDS"); }, varn::ErrorKind::invalid,
         "'res/maps/pair/A.dds' and 'res/maps/pair/a.dds' differ only in letter case; 'maps/pair/a.DDS' could be "
         "either"},
    };
    for (const Case& c : cases) {
        if (!varn::test::caseSensitiveNames() && c.what == std::string_view("two spellings")) {
            continue;  // the two files are one where letter case is ignored
        }
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const varn::Error& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.what;
            EXPECT_EQ(e.message(), c.message) << c.what;
        }
    }
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

// What sits at index.cache, and how old it is, decides whether the cache is used.
TEST(PackageCacheFile, FifosRelativeFoldersAndNewerPackages) {
    struct Case {
        const char* what;
        // Prepares the cache folder after a first index was built and saved; returns the options to use.
        std::function<void(const fs::path& game, const fs::path& cache, PackageOptions& options)> prepare;
        bool seesNewEntry;  // a package gained "new.txt" after the cache was written
    };
    const Case cases[] = {
        {"a stale cache is rebuilt", [](const fs::path&, const fs::path&, PackageOptions&) {}, true},
        {"a rebuild is forced",
         [](const fs::path&, const fs::path&, PackageOptions& options) { options.rebuildCache = true; }, true},
#ifndef _WIN32
        {"a FIFO in place of the cache neither hangs nor is read",
         [](const fs::path&, const fs::path& cache, PackageOptions&) {
             fs::remove(cache / "index.cache");
             ASSERT_EQ(::mkfifo((cache / "index.cache").c_str(), 0600), 0);
         },
         true},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::path game = dir.path() / "game";
        fs::path cache = dir.path() / "cache";
        Installation(game).package("p.pkg", {{"old.txt", "old"}});
        fs::path package = game / "res/packages/p.pkg";
        {
            PackageOptions options;
            options.cacheFolder = cache;
            Packages first(game, options);
        }
        // Older than the cache by a margin no file system's clock can blur.
        fs::last_write_time(cache / "index.cache", fs::file_time_type::clock::now() - std::chrono::hours(1));
        varn::test::writePackage(package, {{"old.txt", "old"}, {"new.txt", "new"}});
        PackageOptions options;
        options.cacheFolder = cache;
        c.prepare(game, cache, options);
        Packages packages(game, options);
        EXPECT_EQ(packages.find("new.txt").has_value(), c.seesNewEntry);
        EXPECT_TRUE(packages.find("old.txt"));
        EXPECT_TRUE(fs::is_regular_file(cache / "index.cache"));
    }
}

// A cache built through a relative installation folder holds absolute package paths, so it serves from any
// working folder.
TEST(PackageCacheFile, RelativeGameFolderGivesAbsolutePaths) {
    TempDir dir;
    Installation(dir.path() / "game").package("p.pkg", {{"f.txt", "content"}});
    fs::path cache = dir.path() / "cache";
    fs::path old = fs::current_path();
    fs::current_path(dir.path());
    {
        PackageOptions options;
        options.cacheFolder = cache;
        Packages packages("./game/../game", options);
        EXPECT_EQ(packages.game(), fs::canonical(dir.path() / "game"));
    }
    fs::current_path(fs::temp_directory_path());
    PackageOptions options;
    options.cacheFolder = cache;
    std::string text = readFileText(cache / "index.cache");
    EXPECT_EQ(text, "{\"\": {\"f.txt\": \"" +
                        varn::test::shownInJson(fs::canonical(dir.path() / "game") / "res/packages/p.pkg") + "\"}}");
    EXPECT_EQ(varn::asText(Packages(dir.path() / "game", options).read("f.txt")), "content");
    fs::current_path(old);
}

// The deepest cache read is one that a zip entry name can produce; the index leaves out deeper entries with a
// warning, so what it builds it can read back.
TEST(PackageCacheFile, DepthIsCappedWhereZipNamesEnd) {
    auto nested = [](std::size_t folders) {
        std::string json;
        for (std::size_t i = 0; i < folders; ++i) {
            json += "{\"a\": ";
        }
        return json + "{\"f\": \"p\"}" + std::string(folders, '}');
    };
    EXPECT_TRUE(varn::PackageIndex::fromJson(nested(varn::PackageIndex::maxDepth)));
    EXPECT_FALSE(varn::PackageIndex::fromJson(nested(varn::PackageIndex::maxDepth + 1)));

    TempDir dir;
    std::string deepest;
    for (std::size_t i = 0; i + 1 < varn::PackageIndex::maxDepth; ++i) {
        deepest += "a/";
    }
    deepest += "f";
    // Empty folder names are folder names too: this 40,004-byte name has 40,001 of them.
    std::string deeper(40000, '/');
    deeper.insert(0, 1, 'x');
    deeper.append("b/c");
    Installation(dir.path()).package("p.pkg", {{deepest, "ok", false}, {deeper, "no", false}});
    varn::CapturedDiagnostics captured;
    PackageOptions options;
    options.cacheFolder = dir.path() / "cache";
    options.diagnostics = &captured;
    Packages packages(dir.path(), options);
    ASSERT_EQ(captured.warnings().size(), 1u);
    EXPECT_NE(captured.warnings()[0].message.find("is nested too deeply and is left out"), std::string::npos);
    EXPECT_EQ(varn::asText(packages.read(deepest)), "ok");
    EXPECT_EQ(packages.list("a").size(), 1u);
    PackageOptions again = options;
    EXPECT_EQ(varn::asText(Packages(dir.path(), again).read(deepest)), "ok");  // from the cache
    EXPECT_EQ(captured.warnings().size(), 1u);
}

#ifdef VARN_TOOL_EXE
// What `varn pkg ls` prints for names that hold control characters, and the raw form of -0.
TEST(PkgListing, ControlCharactersAreEscapedAndRawWithNul) {
    TempDir dir;
    const std::vector<std::string> names = {"x/d/line\nbreak.txt", "x/d/tab\t.txt", "x/d/\x1B[31mred", "x/d/<ok>&.txt",
                                            "x/d/twice\r.txt"};
    std::vector<PackageEntry> entries;
    std::string raw;
    for (const std::string& name : names) {
        entries.push_back({name, "1", true, true});  // raw names: libzip refuses ESC in a UTF-8 one
        raw += name;
        raw += '\0';
    }
    Installation(dir.path()).package("a.pkg", entries).package("b.pkg", {{"x/d/twice\r.txt", "again"}});
    auto run = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = {VARN_TOOL_EXE, "pkg", "--game", dir.path().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return varn::test::runProcess(argv);
    };
    // The warning goes to standard error: standard output holds the data only.
    const std::string warning =
        "Warning: x/d/twice\\r.txt is in multiple packages; " + varn::test::shown("res/packages/a.pkg") + " wins\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"ls", "x/d"}, "x/d/line\\nbreak.txt\nx/d/tab\\t.txt\nx/d/\\x1B[31mred\nx/d/<ok>&.txt\nx/d/twice\\r.txt\n"},
        {{"ls", "-0", "x/d"}, raw},
        {{"cat", "x/d/line\nbreak.txt"}, "1"},
        {{"--max-entry-size", "1", "cat", "x/d/twice\r.txt"}, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        varn::test::ProcessResult result = run(c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, warning);
    }
    Installation(dir.path()).package("c.pkg", {{"x/two.txt", "22"}});
    varn::test::ProcessResult tooLarge = run({"--max-entry-size", "1", "cat", "x/two.txt"});
    EXPECT_EQ(tooLarge.status, 1);
    EXPECT_NE(tooLarge.err.find("larger than the maximum entry size of 1 bytes"), std::string::npos);
    for (const char* bad : {"0", "12Q", "K", "-5", "99999999999G"}) {
        EXPECT_EQ(run({"--max-entry-size", bad, "ls", "x/d"}).status, 2) << bad;
    }
}
#endif

}  // namespace
