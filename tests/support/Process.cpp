#include "tests/support/Process.hpp"

#include "varn/core/Platform.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace varn::test {

namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

#ifdef _WIN32

namespace {

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring out = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t slashes = 0;
        while (i < argument.size() && argument[i] == L'\\') {
            ++i;
            ++slashes;
        }
        if (i == argument.size()) {
            out.append(slashes * 2, L'\\');
            break;
        }
        if (argument[i] == L'"') {
            out.append(slashes * 2 + 1, L'\\');
        } else {
            out.append(slashes, L'\\');
        }
        out += argument[i];
    }
    return out + L"\"";
}

HANDLE inheritable(const std::filesystem::path& path, bool write) {
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
    return ::CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &security, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::optional<std::string>& stdinText,
                         const std::filesystem::path& workingDir) {
    TempDir io;
    std::filesystem::path in = io / "stdin", out = io / "stdout", err = io / "stderr";
    writeFile(in, stdinText.value_or(""));
    std::wstring commandLine;
    for (const std::string& a : argv) {
        commandLine += (commandLine.empty() ? L"" : L" ") + quoted(varn::platform::pathFromUtf8(a).native());
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(in, false);
    startup.hStdOutput = inheritable(out, true);
    startup.hStdError = inheritable(err, true);
    PROCESS_INFORMATION process{};
    std::wstring program = varn::platform::pathFromUtf8(argv.at(0)).native();
    BOOL started = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                    workingDir.empty() ? nullptr : workingDir.c_str(), &startup, &process);
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        ::CloseHandle(h);
    }
    ProcessResult result;
    if (!started) {
        result.status = 127;
        return result;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    result.status = static_cast<int>(code);
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
}

TempDir::TempDir() {
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char bytes[6];
        varn::platform::randomBytes(bytes, sizeof bytes);
        std::string name = "varn-test-";
        for (unsigned char b : bytes) {
            name += "0123456789abcdef"[b >> 4];
            name += "0123456789abcdef"[b & 15];
        }
        std::filesystem::path path = std::filesystem::temp_directory_path() / varn::platform::pathFromUtf8(name);
        if (std::filesystem::create_directory(path)) {
            path_ = path;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

#else

ProcessResult runProcess(const std::vector<std::string>& argv, const std::optional<std::string>& stdinText,
                         const std::filesystem::path& workingDir) {
    TempDir io;
    std::filesystem::path in = io / "stdin", out = io / "stdout", err = io / "stderr";
    if (stdinText) {
        writeFile(in, *stdinText);
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        int fin = ::open(stdinText ? in.c_str() : "/dev/null", O_RDONLY);
        int fout = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int ferr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fin, 0);
        ::dup2(fout, 1);
        ::dup2(ferr, 2);
        if (!workingDir.empty() && ::chdir(workingDir.c_str()) != 0) {
            ::_exit(126);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ProcessResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varn-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

#endif

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) {
        throw std::runtime_error("cannot write " + varn::platform::utf8(path));
    }
}

void age(const std::filesystem::path& path, std::chrono::seconds by) {
#ifdef _WIN32
    HANDLE file =
        ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks{};
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    ticks.QuadPart -= static_cast<ULONGLONG>(by.count()) * 10000000;  // 100 ns steps
    FILETIME then{ticks.LowPart, ticks.HighPart};
    bool set = file != INVALID_HANDLE_VALUE && ::SetFileTime(file, nullptr, nullptr, &then);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
    }
    if (!set) {
        throw std::runtime_error("cannot set the time of " + varn::platform::utf8(path));
    }
#else
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - by);
#endif
}

bool linuxTool(const std::filesystem::path& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    return std::filesystem::exists(path);
#endif
}

bool makeLink(const std::filesystem::path& target, const std::filesystem::path& link, bool folder) {
    std::error_code error;
    if (folder) {
        std::filesystem::create_directory_symlink(target, link, error);
    } else {
        std::filesystem::create_symlink(target, link, error);
    }
#ifdef _WIN32
    return !error && std::filesystem::is_symlink(link);
#else
    if (error) {
        throw std::filesystem::filesystem_error("cannot make the link", target, link, error);
    }
    return true;
#endif
}

std::string readFileText(const std::filesystem::path& path) {
    return slurp(path);
}

}  // namespace varn::test
