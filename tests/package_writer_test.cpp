#include "tests/support/Process.hpp"
#include "tests/support/ShownPaths.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/package/PackageWriter.hpp"
#include "varn/package/Packages.hpp"
#include "varn/package/ZipArchive.hpp"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;
using varn::platform::pathFromUtf8;
using varn::platform::utf8;
using varn::test::shown;
using varn::test::shownInJson;
using varn::test::TempDir;
using varn::test::writeFile;

namespace {

// The files a package is made of: a path below the folder and its bytes.
const std::map<std::string, std::string> files = {
    {"Maps/Crate.DDS", std::string("DDS \x00\x01\x02\xFF", 8)},
    {"maps/readme.txt", std::string(100000, 'x')},  // deflates well
    {"scripts/item_defs/a.xml", "<root><a>1</a></root>"},
    {"empty.bin", ""},
    {"d\xC3\xA9j\xC3\xA0/vu.txt", "unicode names stay UTF-8"},
};

void makeFolder(const fs::path& folder) {
    for (const auto& [name, bytes] : files) {
        fs::create_directories((folder / pathFromUtf8(name)).parent_path());
        writeFile(folder / pathFromUtf8(name), bytes);
    }
}

std::vector<std::string> namesOf(const fs::path& package) {
    varn::ZipArchive archive(utf8(package));
    std::vector<std::string> names;
    for (std::size_t i = 0; i < archive.size(); ++i) {
        names.emplace_back(archive.name(i));
    }
    return names;
}

}  // namespace

TEST(PackageWriter, CreateThenEveryFileComesBackThroughTheIndex) {
    TempDir dir;
    makeFolder(dir / "src");
    fs::create_directories(dir / "game/res/packages");
    varn::createPackage(dir / "src", dir / "game/res/packages/mine.pkg");

    EXPECT_EQ(namesOf(dir / "game/res/packages/mine.pkg"),
              (std::vector<std::string>{"d\xC3\xA9j\xC3\xA0/vu.txt", "empty.bin", "maps/crate.dds", "maps/readme.txt",
                                        "scripts/item_defs/a.xml"}));
    EXPECT_LT(fs::file_size(dir / "game/res/packages/mine.pkg"), 10000u);  // deflated

    varn::CapturedDiagnostics said;
    varn::PackageOptions settings;
    settings.diagnostics = &said;
    varn::Packages game(dir / "game", settings);
    for (const auto& [name, bytes] : files) {
        EXPECT_EQ(varn::asText(game.read(name)), bytes) << name;
    }
    EXPECT_EQ(game.list("", true).size(), files.size());
    EXPECT_TRUE(said.warnings().empty());

    // The same folder gives the same names in the same order, and the names keep their case when asked (where
    // names in two cases are one folder, "Maps" holds both files).
    varn::createPackage(dir / "src", dir / "cased.pkg", {.lowerCase = false});
    EXPECT_EQ(namesOf(dir / "cased.pkg"),
              varn::test::caseSensitiveNames()
                  ? (std::vector<std::string>{"Maps/Crate.DDS", "d\xC3\xA9j\xC3\xA0/vu.txt", "empty.bin",
                                              "maps/readme.txt", "scripts/item_defs/a.xml"})
                  : (std::vector<std::string>{"Maps/Crate.DDS", "Maps/readme.txt", "d\xC3\xA9j\xC3\xA0/vu.txt",
                                              "empty.bin", "scripts/item_defs/a.xml"}));
}

TEST(PackageWriter, EdgesOfTheFolder) {
    TempDir dir;
    // An empty folder gives an empty archive that reads as one.
    fs::create_directories(dir / "empty");
    varn::createPackage(dir / "empty", dir / "empty.pkg");
    EXPECT_EQ(varn::ZipArchive((dir / "empty.pkg").string()).size(), 0u);

    // A link is left out with a warning (it may point anywhere), and so is the package itself when it is written
    // into the folder it packs.
    fs::create_directories(dir / "src");
    writeFile(dir / "src/a.txt", "a");
    writeFile(dir / "outside.txt", "secret");
    if (!varn::test::makeLink(dir / "outside.txt", dir / "src/link.txt")) {
        GTEST_SKIP() << "this system makes no symbolic links";
    }
    varn::CapturedDiagnostics said;
    varn::createPackage(dir / "src", dir / "src/self.pkg", {.diagnostics = &said});
    varn::createPackage(dir / "src", dir / "src/self.pkg", {.diagnostics = &said});
    EXPECT_EQ(namesOf(dir / "src/self.pkg"), (std::vector<std::string>{"a.txt"}));
    ASSERT_EQ(said.warnings().size(), 2u);
    EXPECT_EQ(said.warnings()[0].message, "a symbolic link, left out of the package");
    EXPECT_EQ(said.warnings()[0].file, (dir / "src/link.txt").string());

    // Two files that meet once lower-cased would leave the index one of them.
    fs::create_directories(dir / "clash");
    writeFile(dir / "clash/A.txt", "1");
    writeFile(dir / "clash/a.txt", "2");
    try {
        varn::createPackage(dir / "clash", dir / "clash.pkg");
        ADD_FAILURE() << "no error";
    } catch (const varn::Error& e) {
        EXPECT_NE(e.message().find("would be the same package entry 'a.txt'"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir / "clash.pkg"));
    // Kept in their case they still meet in the index, which looks names up in lower case.
    EXPECT_THROW(varn::createPackage(dir / "clash", dir / "clash.pkg", {.lowerCase = false}), varn::Error);

    EXPECT_THROW(varn::createPackage(dir / "missing", dir / "m.pkg"), varn::Error);
    EXPECT_FALSE(fs::exists(dir / "m.pkg"));
}

// Files a package must not take: names that hold a backslash (a reader that splits there climbs out) or a control
// character are refused naming the file, escaped; a file with other names (a hard link may lie outside the folder)
// is left out with a warning; a package reached by a link is updated where the link leads.
TEST(PackageWriter, RefusesWhatCouldLeaveTheFolderOrHideItsName) {
    TempDir dir;
    const std::pair<std::string, std::string> refused[] = {
        {"a\\..\\..\\evil.dds", "a\\\\..\\\\..\\\\evil.dds"},
        {"esc\x1B.txt", "esc\\x1B.txt"},
        {"one\x01.txt", "one\\x01.txt"},
    };
#ifndef _WIN32  // names a Windows file cannot have: "\\" is its separator, control characters are refused
    for (const auto& [name, shown] : refused) {
        fs::path folder = dir / ("f" + std::to_string(&name - &refused[0].first));
        fs::create_directories(folder);
        writeFile(folder / name, "x");
        try {
            varn::createPackage(folder, dir / "out.pkg");
            ADD_FAILURE() << name;
        } catch (const varn::Error& e) {
            EXPECT_NE(e.file().find(shown), std::string::npos) << e.what();
            EXPECT_NE(e.message().find("a backslash or a control character"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(dir / "out.pkg"));
    }
#endif

    fs::create_directories(dir / "linked");
    writeFile(dir / "secret.txt", "secret");
    fs::create_hard_link(dir / "secret.txt", dir / "linked/copy.txt");
    writeFile(dir / "linked/own.txt", "own");
    varn::CapturedDiagnostics said;
    varn::createPackage(dir / "linked", dir / "real.pkg", {.diagnostics = &said});
    EXPECT_EQ(namesOf(dir / "real.pkg"), (std::vector<std::string>{"own.txt"}));
    ASSERT_EQ(said.warnings().size(), 1u);
    EXPECT_EQ(said.warnings()[0].file, shown(dir / "linked/copy.txt"));

    if (!varn::test::makeLink(dir / "real.pkg", dir / "via.pkg")) {
        GTEST_SKIP() << "this system makes no symbolic links";
    }
    writeFile(dir / "more.txt", "more");
    varn::addToPackage(dir / "via.pkg", {dir / "more.txt"}, dir.path());
    EXPECT_TRUE(fs::is_symlink(dir / "via.pkg"));
    EXPECT_EQ(namesOf(dir / "real.pkg"), (std::vector<std::string>{"own.txt", "more.txt"}));
}

TEST(PackageWriter, AddReplacesAndAppends) {
    TempDir dir;
    makeFolder(dir / "src");
    varn::createPackage(dir / "src", dir / "p.pkg");

    fs::create_directories(dir / "more/Maps");
    writeFile(dir / "more/Maps/CRATE.dds", "new crate");
    writeFile(dir / "more/Maps/new.dds", "new");
    writeFile(dir / "more/top.txt", "top");
    std::vector<std::string> added = varn::addToPackage(dir / "p.pkg", {dir / "more/Maps", dir / "more/top.txt"},
                                                        dir / "more");
    EXPECT_EQ(added, (std::vector<std::string>{"maps/crate.dds", "maps/new.dds", "top.txt"}));
    std::vector<std::string> names = namesOf(dir / "p.pkg");
    EXPECT_EQ(names.size(), files.size() + 2);
    varn::ZipArchive archive(utf8(dir / "p.pkg"));
    for (std::size_t i = 0; i < archive.size(); ++i) {
        if (archive.name(i) == "maps/crate.dds") {
            EXPECT_EQ(varn::asText(archive.read(i)), "new crate");
        }
        if (archive.name(i) == "maps/readme.txt") {
            EXPECT_EQ(varn::asText(archive.read(i)), files.at("maps/readme.txt"));
        }
    }

    // A path outside the base names no entry; a missing package is made.
    try {
        varn::addToPackage(dir / "p.pkg", {dir / "src/empty.bin"}, dir / "more");
        ADD_FAILURE() << "no error";
    } catch (const varn::Error& e) {
        EXPECT_EQ(e.file(), shown(dir / "src/empty.bin"));
        EXPECT_NE(e.message().find("not below the folder"), std::string::npos);
    }
    varn::addToPackage(dir / "fresh.pkg", {dir / "more/top.txt"}, dir / "more");
    EXPECT_EQ(namesOf(dir / "fresh.pkg"), (std::vector<std::string>{"top.txt"}));

    // Something that is not an archive is refused and left as it was.
    writeFile(dir / "not.pkg", "not a zip archive at all");
    EXPECT_THROW(varn::addToPackage(dir / "not.pkg", {dir / "more/top.txt"}, dir / "more"), varn::Error);
    EXPECT_EQ(varn::test::readFileText(dir / "not.pkg"), "not a zip archive at all");
}

#ifdef VARN_TOOL_EXE
TEST(VarnPkg, CreateAddThenFindAndCat) {
    TempDir dir;
    makeFolder(dir / "src");
    fs::create_directories(dir / "game/res/packages");
    std::string pkg = utf8(dir / "game/res/packages/mine.pkg");
    auto r = varn::test::runProcess({VARN_TOOL_EXE, "pkg", "create", utf8(dir / "src"), "-o", pkg});
    ASSERT_EQ(r.status, 0) << r.err;
    writeFile(dir / "extra.txt", "extra");
    r = varn::test::runProcess({VARN_TOOL_EXE, "pkg", "add", pkg, "extra.txt"}, std::nullopt, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;

    std::map<std::string, std::string> all = files;
    all["extra.txt"] = "extra";
    for (const auto& [name, bytes] : all) {
        r = varn::test::runProcess({VARN_TOOL_EXE, "pkg", "--game", utf8(dir / "game"), "cat", name});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, bytes) << name;
        r = varn::test::runProcess({VARN_TOOL_EXE, "pkg", "--game", utf8(dir / "game"), "find", name});
        EXPECT_EQ(r.out, "\"" + shownInJson(dir / "game/res/packages/mine.pkg") + "\"\n") << name;
    }

    r = varn::test::runProcess({VARN_TOOL_EXE, "pkg", "create", utf8(dir / "nowhere"), "-o", utf8(dir / "x.pkg")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varn: " + shown(dir / "nowhere") + ": not a folder\n");
    r = varn::test::runProcess({VARN_TOOL_EXE, "pkg", "cat", "a"});
    EXPECT_EQ(r.status, 2);
}
#endif
