/*
 * Runs a child program with its standard streams tied to files in a temporary folder, and reads
 * the output files back once the child has ended. As no pipes are involved, large output cannot
 * block the child while the parent waits. The folder goes when runProcess returns or throws, so
 * the texts are copied into the result first.
 */
#include "tests/support/Process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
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

TempDir::~TempDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string readFileText(const std::filesystem::path& path) {
    return slurp(path);
}

}  // namespace varn::test
