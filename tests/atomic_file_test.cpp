#include "tests/support/Process.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <functional>

namespace {

namespace fs = std::filesystem;
using varn::test::readFileText;
using varn::test::TempDir;
using varn::test::writeFile;

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Each case prepares a folder, writes "new" to its target, and says what the folder holds afterwards. No case
// may leave a temporary file.
TEST(AtomicWrite, KeepsModesReplacesLinksAndRefusesWhatIsNoFile) {
    struct Case {
        const char* what;
        std::function<fs::path(const fs::path& dir)> prepare;  // returns the target
        bool fails;
        std::function<void(const fs::path& dir, const fs::path& target)> check;
    };
    const std::string longName = std::string(246, 'n') + ".obj";  // 250 bytes: the temporary name must still fit
    const Case cases[] = {
        {"a 0600 file keeps its mode",
         [](const fs::path& dir) {
             writeFile(dir / "secret.txt", "old");
             ::chmod((dir / "secret.txt").c_str(), 0600);
             return dir / "secret.txt";
         },
         false,
         [](const fs::path&, const fs::path& target) {
             struct stat status {};
             ASSERT_EQ(::stat(target.c_str(), &status), 0);
             EXPECT_EQ(status.st_mode & 0777, 0600u);
         }},
        {"a read-only file keeps its mode and gets its bytes",
         [](const fs::path& dir) {
             writeFile(dir / "ro.txt", "old");
             ::chmod((dir / "ro.txt").c_str(), 0444);
             return dir / "ro.txt";
         },
         false,
         [](const fs::path&, const fs::path& target) {
             struct stat status {};
             ASSERT_EQ(::stat(target.c_str(), &status), 0);
             EXPECT_EQ(status.st_mode & 0777, 0444u);
         }},
        {"a 250-byte name", [&](const fs::path& dir) { return dir / longName; }, false, nullptr},
        {"a symbolic link is replaced, its target left alone",
         [](const fs::path& dir) {
             writeFile(dir / "real.txt", "real");
             fs::create_symlink("real.txt", dir / "link.txt");
             return dir / "link.txt";
         },
         false,
         [](const fs::path& dir, const fs::path& target) {
             EXPECT_FALSE(fs::is_symlink(target));
             EXPECT_EQ(readFileText(dir / "real.txt"), "real");
         }},
        {"a folder is refused",
         [](const fs::path& dir) {
             fs::create_directory(dir / "folder");
             return dir / "folder";
         },
         true, [](const fs::path& dir, const fs::path&) { EXPECT_TRUE(fs::is_empty(dir / "folder")); }},
        {"a NUL byte in the name", [](const fs::path& dir) { return dir / std::string("a\0b.txt", 7); }, true, nullptr},
        {"a name with nothing after the folder", [](const fs::path& dir) { return dir / ""; }, true, nullptr},
        {"a missing folder", [](const fs::path& dir) { return dir / "no" / "such.txt"; }, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::path target = c.prepare(dir.path());
        std::vector<std::string> before = namesIn(dir.path());
        bool failed = false;
        try {
            varn::writeFileAtomic(target, std::string_view("new"));
        } catch (const varn::Error& e) {
            failed = true;
            EXPECT_EQ(std::string(e.what()).find('\0'), std::string::npos);
        }
        EXPECT_EQ(failed, c.fails);
        if (!c.fails) {
            EXPECT_EQ(readFileText(target), "new");
        } else {
            EXPECT_EQ(namesIn(dir.path()), before);
        }
        for (const std::string& name : namesIn(dir.path())) {
            EXPECT_EQ(name.find(".varn-"), std::string::npos) << name;
        }
        if (c.check) {
            c.check(dir.path(), target);
        }
    }
}

// The temporary name is not a function of the target: two writers of one file never meet on it.
TEST(AtomicWrite, TemporaryNamesAreUnpredictable) {
    TempDir dir;
    varn::AtomicFile a(dir / "out.txt");
    varn::AtomicFile b(dir / "out.txt");
    std::vector<std::string> names = namesIn(dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]);
    EXPECT_EQ(names[0].rfind(".out.txt.varn-", 0), 0u) << names[0];
    b.write(std::string_view("b"));
    b.commit();
    a.write(std::string_view("a"));
    a.commit();
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.txt"});
    EXPECT_EQ(readFileText(dir / "out.txt"), "a");
}

// A process ended by SIGINT or SIGTERM halfway through a write leaves neither the target nor a temporary file.
TEST(AtomicWrite, SignalsRemoveTheTemporaryFile) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            varn::AtomicFile file(dir / "out.txt");
            file.write(std::string_view("half"));
            ::raise(signal);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_TRUE(namesIn(dir.path()).empty());
    }
}

}  // namespace
