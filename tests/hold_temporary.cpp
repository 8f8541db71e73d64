// Starts writing the file it is given and waits, never finishing: the program the interruption tests stop halfway.
#include "varn/core/File.hpp"
#include "varn/core/Platform.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    varn::platform::ProgramStart start(argc, argv);
    if (argc != 2) {
        std::fputs("usage: hold_temporary FILE\n", stderr);
        return 2;
    }
    varn::AtomicFile file(varn::platform::pathFromUtf8(argv[1]));
    file.write(std::string_view("half"));
    std::fputs("writing\n", stdout);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return 0;
}
