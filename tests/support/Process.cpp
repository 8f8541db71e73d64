#include "tests/support/Process.hpp"

#include "varn/core/Platform.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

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

std::wstring commandLineOf(const std::vector<std::string>& argv) {
    std::wstring commandLine;
    for (const std::string& a : argv) {
        commandLine += (commandLine.empty() ? L"" : L" ") + quoted(varn::platform::pathFromUtf8(a).native());
    }
    return commandLine;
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
    std::wstring commandLine = commandLineOf(argv);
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

struct RunningProcess::Native {
    HANDLE process = nullptr;
    HANDLE output = nullptr;
    DWORD id = 0;
    std::optional<int> status;
};

// In a process group of its own, so that Ctrl+Break reaches it alone.
RunningProcess::RunningProcess(const std::vector<std::string>& argv) : native_(new Native) {
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
    HANDLE writing = nullptr;
    if (!::CreatePipe(&native_->output, &writing, &security, 0)) {
        delete native_;
        throw std::runtime_error("cannot make a pipe");
    }
    ::SetHandleInformation(native_->output, HANDLE_FLAG_INHERIT, 0);
    HANDLE error = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(STD_ERROR_HANDLE), ::GetCurrentProcess(), &error, 0, TRUE,
                      DUPLICATE_SAME_ACCESS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable("NUL", false);
    startup.hStdOutput = writing;
    startup.hStdError = error;
    std::wstring commandLine = commandLineOf(argv);
    std::wstring program = varn::platform::pathFromUtf8(argv.at(0)).native();
    PROCESS_INFORMATION process{};
    BOOL started = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                    CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process);
    for (HANDLE h : {startup.hStdInput, writing, error}) {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
        }
    }
    if (!started) {
        ::CloseHandle(native_->output);
        delete native_;
        throw std::runtime_error("cannot start " + argv.at(0));
    }
    ::CloseHandle(process.hThread);
    native_->process = process.hProcess;
    native_->id = process.dwProcessId;
}

RunningProcess::~RunningProcess() {
    if (!native_->status) {
        ::TerminateProcess(native_->process, 1);
        ::WaitForSingleObject(native_->process, INFINITE);
    }
    ::CloseHandle(native_->process);
    ::CloseHandle(native_->output);
    delete native_;
}

bool RunningProcess::readMore(std::chrono::steady_clock::time_point until) {
    while (std::chrono::steady_clock::now() < until) {
        DWORD waiting = 0;
        if (!::PeekNamedPipe(native_->output, nullptr, 0, nullptr, &waiting, nullptr)) {
            return false;  // the program has closed its output
        }
        if (waiting == 0) {
            ::Sleep(10);
            continue;
        }
        char buffer[4096];
        DWORD read = 0;
        if (!::ReadFile(native_->output, buffer, std::min<DWORD>(waiting, sizeof buffer), &read, nullptr) ||
            read == 0) {
            return false;
        }
        printed_.append(buffer, read);
        return true;
    }
    return false;
}

bool RunningProcess::interrupt() {
    return ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, native_->id) != 0;
}

std::optional<int> RunningProcess::wait(std::chrono::milliseconds timeout) {
    if (!native_->status &&
        ::WaitForSingleObject(native_->process, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0) {
        DWORD code = 0;
        ::GetExitCodeProcess(native_->process, &code);
        native_->status = static_cast<int>(code);
    }
    return native_->status;
}

bool underWine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool makeJunction(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code error;
    if (!std::filesystem::create_directory(link, error)) {
        return false;
    }
    HANDLE folder = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        std::filesystem::remove(link, error);
        return false;
    }
    // The mount point's reparse data: tag, length, then the names' offsets and lengths in bytes, then the kernel's
    // name of the target and the name shown, each ended by a zero.
    std::wstring shown = std::filesystem::absolute(target).make_preferred().native();
    std::wstring kernel = L"\\??\\" + shown;
    std::vector<wchar_t> names(kernel.begin(), kernel.end());
    names.push_back(0);
    names.insert(names.end(), shown.begin(), shown.end());
    names.push_back(0);
    auto bytes = [](std::size_t characters) { return static_cast<WORD>(characters * sizeof(wchar_t)); };
    const WORD fields[4] = {0, bytes(kernel.size()), bytes(kernel.size() + 1), bytes(shown.size())};
    std::vector<unsigned char> data(8 + sizeof fields + names.size() * sizeof(wchar_t));
    DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    WORD length = static_cast<WORD>(data.size() - 8);
    std::memcpy(data.data(), &tag, 4);
    std::memcpy(data.data() + 4, &length, 2);
    std::memcpy(data.data() + 8, fields, 8);
    std::memcpy(data.data() + 16, names.data(), names.size() * sizeof(wchar_t));
    DWORD returned = 0;
    BOOL made = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                                  nullptr, 0, &returned, nullptr);
    ::CloseHandle(folder);
    if (!made) {
        std::filesystem::remove(link, error);
    }
    return made != 0;
}

#else

ProcessResult runProcess(const std::vector<std::string>& argv, const std::optional<std::string>& stdinText,
                         const std::filesystem::path& workingDir) {
    TempDir io;
    std::filesystem::path in = io / "stdin", out = io / "stdout", err = io / "stderr";
    // Written before the fork so that the child finds it complete. An empty text still makes a
    // file, while an absent one selects /dev/null.
    if (stdinText) {
        writeFile(in, *stdinText);
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    // The child leaves through execv or _exit, so it does not run the destructor of io and delete
    // the parent's folder.
    if (pid == 0) {
        int fin = ::open(stdinText ? in.c_str() : "/dev/null", O_RDONLY);
        int fout = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int ferr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fin, 0);
        ::dup2(fout, 1);
        ::dup2(ferr, 2);
        // The program starts after this change of folder, so a relative argv[0] is resolved
        // against workingDir.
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
    // A child killed by signal 9 gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varn-test-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so the path is taken from pattern afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

struct RunningProcess::Native {
    pid_t pid = -1;
    int output = -1;
    std::optional<int> status;
};

RunningProcess::RunningProcess(const std::vector<std::string>& argv) : native_(new Native) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        delete native_;
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    native_->pid = ::fork();
    if (native_->pid == 0) {
        ::dup2(pipeFds[1], 1);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    native_->output = pipeFds[0];
}

RunningProcess::~RunningProcess() {
    if (native_->pid > 0 && !native_->status) {
        ::kill(native_->pid, SIGTERM);
        int status = 0;
        ::waitpid(native_->pid, &status, 0);
    }
    ::close(native_->output);
    delete native_;
}

bool RunningProcess::readMore(std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{native_->output, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return false;
    }
    char buffer[4096];
    ssize_t n = ::read(native_->output, buffer, sizeof buffer);
    if (n <= 0) {
        return false;
    }
    printed_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool RunningProcess::interrupt() {
    return ::kill(native_->pid, SIGINT) == 0;
}

std::optional<int> RunningProcess::wait(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!native_->status) {
        int status = 0;
        if (::waitpid(native_->pid, &status, WNOHANG) == native_->pid) {
            native_->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (std::chrono::steady_clock::now() >= until) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return native_->status;
}

bool underWine() {
    return false;
}

#endif

TempDir::~TempDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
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

bool writeSparseFile(const std::filesystem::path& path, std::uint64_t size,
                     const std::vector<std::pair<std::uint64_t, std::string>>& pieces) {
#ifdef _WIN32
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    auto allocated = [&path] {
        DWORD high = 0;
        DWORD low = ::GetCompressedFileSizeW(path.c_str(), &high);
        return low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR
                   ? ~std::uint64_t{0}
                   : (static_cast<std::uint64_t>(high) << 32) | low;
    };
    // A file the file system agrees to keep sparse (NTFS; wine, whose files are the host's); else one whose room
    // taken shows holes, checked before anything is written past the end, which a file system without holes would
    // fill with zeros.
    DWORD returned = 0;
    bool sparse = ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    bool ok = ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file) &&
              (sparse || allocated() < size / 2);
    for (const auto& [offset, bytes] : pieces) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD wrote = 0;
        ok = ok && ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, &at) &&
             wrote == bytes.size();
    }
    ::CloseHandle(file);
    ok = ok && (sparse || allocated() < size / 2);
#else
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (const auto& [offset, bytes] : pieces) {
        ok = ok &&
             ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes.size());
    }
    struct stat status {};
    ok = ok && ::fstat(fd, &status) == 0 && static_cast<std::uint64_t>(status.st_blocks) * 512 < size / 2;
    ::close(fd);
#endif
    if (!ok) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return ok;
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
