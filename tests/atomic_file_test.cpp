#include "tests/support/Process.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Platform.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <chrono>
#include <csignal>
#include <cstring>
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

#ifndef _WIN32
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

#endif

// The temporary name is not a function of the target: two writers of one file never meet on it.
// A file that holds the bytes already is left in place (a hard link to it still names it) with a new time; other
// bytes, or a link standing there, are written as writeFileAtomic writes them.
TEST(AtomicWrite, UpdateLeavesTheSameBytesInPlace) {
    TempDir dir;
    fs::path file = dir / "out.txt";
    writeFile(file, "same");
    fs::create_hard_link(file, dir / "old");
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    auto before = fs::last_write_time(file);
    EXPECT_FALSE(varn::updateFileAtomic(file, "same"));
    EXPECT_TRUE(fs::equivalent(file, dir / "old"));
    EXPECT_GT(fs::last_write_time(file), before);
    // The new time is as fine as the system keeps it: never before that of a file written just before.
    writeFile(dir / "written.txt", "x");
    EXPECT_FALSE(varn::updateFileAtomic(file, "same"));
    EXPECT_GE(varn::platform::status(file).mtime, varn::platform::status(dir / "written.txt").mtime);

    EXPECT_TRUE(varn::updateFileAtomic(file, "other"));
    EXPECT_FALSE(fs::equivalent(file, dir / "old"));
    EXPECT_EQ(readFileText(file), "other");
    EXPECT_EQ(readFileText(dir / "old"), "same");

    EXPECT_TRUE(varn::updateFileAtomic(dir / "new.txt", "new"));
    EXPECT_EQ(readFileText(dir / "new.txt"), "new");
    if (varn::test::makeLink("old", dir / "link")) {
        EXPECT_TRUE(varn::updateFileAtomic(dir / "link", "same"));
        EXPECT_FALSE(fs::is_symlink(dir / "link"));
    }
}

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

#ifdef _WIN32
// Windows' devices and pipes are written in place, as POSIX devices and FIFOs are; nothing is left beside them.
TEST(AtomicWrite, DevicesAndPipesAreWrittenAsStreams) {
    TempDir dir;
    varn::writeFileAtomic("NUL", std::string_view("new"));
    EXPECT_FALSE(fs::exists(dir / "NUL"));

    std::wstring name = L"\\\\.\\pipe\\varn-test-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE pipe = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 4096, 0,
                                     nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    varn::writeFileAtomic(fs::path(name), std::string_view("new"));
    char got[4] = {};
    DWORD read = 0;
    EXPECT_TRUE(::ReadFile(pipe, got, 3, &read, nullptr));
    EXPECT_EQ(std::string(got, read), "new");
    ::CloseHandle(pipe);
}

// Ctrl+Break (as Ctrl+C) ends a program the way Windows does, and the temporary file of the write it was making
// goes with it.
TEST(AtomicWrite, InterruptionRemovesTheTemporaryFile) {
    TempDir dir;
    varn::test::RunningProcess writer({VARN_HOLD_TEMPORARY_EXE, varn::platform::utf8(dir / "out.txt")});
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (writer.printed().find("writing\n") == std::string::npos && writer.readMore(until)) {
    }
    ASSERT_EQ(writer.printed(), "writing\n");
    ASSERT_EQ(namesIn(dir.path()).size(), 1u);
    if (!writer.interrupt()) {
        GTEST_SKIP() << "no console here to send Ctrl+Break through (wine has none for the tests)";
    }
    std::optional<int> status = writer.wait(std::chrono::seconds(20));
    if (!status && varn::test::underWine()) {
        GTEST_SKIP() << "wine did not deliver the console's Ctrl+Break";
    }
    ASSERT_TRUE(status) << "Ctrl+Break did not end the program";
    EXPECT_EQ(static_cast<DWORD>(*status), static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    EXPECT_TRUE(namesIn(dir.path()).empty());
}
#else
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

// Outputs that are no file are written in place as streams: the node (or the link to it) stays what it was.
TEST(AtomicWrite, DevicesFifosAndSocketsAreWrittenAsStreams) {
    struct Case {
        const char* what;
        // Makes the target and returns a descriptor that reads what is written to it (-1: nothing to read).
        std::function<int(const fs::path& dir, fs::path& target)> prepare;
    };
    auto fifo = [](const fs::path& at) {
        EXPECT_EQ(::mkfifo(at.c_str(), 0600), 0);
        return ::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // a reader, so opening to write goes on
    };
    const Case cases[] = {
        {"a FIFO", [&](const fs::path& dir, fs::path& target) { return fifo(target = dir / "pipe"); }},
        {"a link to a FIFO",
         [&](const fs::path& dir, fs::path& target) {
             int fd = fifo(dir / "pipe");
             fs::create_symlink("pipe", target = dir / "link");
             return fd;
         }},
        {"a socket",
         [](const fs::path& dir, fs::path& target) {
             target = dir / "sock";
             int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, target.c_str(), sizeof address.sun_path - 1);
             EXPECT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             EXPECT_EQ(::listen(server, 1), 0);
             return server;
         }},
        {"/dev/null",
         [](const fs::path&, fs::path& target) {
             target = "/dev/null";
             return -1;
         }},
        {"a link to /dev/null",
         [](const fs::path& dir, fs::path& target) {
             fs::create_symlink("/dev/null", target = dir / "null");
             return -1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::path target;
        int reader = c.prepare(dir.path(), target);
        struct stat before {};
        ASSERT_EQ(::lstat(target.c_str(), &before), 0);
        varn::writeFileAtomic(target, std::string_view("new"));
        struct stat after {};
        ASSERT_EQ(::lstat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (reader >= 0) {
            int from = reader;
            struct stat status {};
            ::fstat(reader, &status);
            if (S_ISSOCK(status.st_mode)) {
                from = ::accept(reader, nullptr, nullptr);
            }
            char got[8] = {};
            EXPECT_EQ(::read(from, got, sizeof got), 3);
            EXPECT_EQ(std::string(got), "new");
            if (from != reader) {
                ::close(from);
            }
            ::close(reader);
        }
        for (const std::string& name : namesIn(dir.path())) {
            EXPECT_EQ(name.find(".varn-"), std::string::npos) << name;
        }
    }
    // A device that takes no bytes is an error naming it; it is still there afterwards.
    try {
        varn::writeFileAtomic("/dev/full", std::string_view("new"));
        ADD_FAILURE() << "no error";
    } catch (const varn::Error& e) {
        EXPECT_STREQ(e.what(), "/dev/full: cannot write: No space left on device");
    }
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

#endif

}  // namespace
