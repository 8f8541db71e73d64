// Sends standard output to the null device while it lives: decoders with traces print, and the fuzzer's own
// output (and the replay's summary) should not drown in it.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>

class Silence {
public:
    Silence() {
        std::fflush(stdout);
#ifdef _WIN32
        // Each redirection, and each write to the null device, is a round trip to the system's server under wine,
        // far slower than the decoding it wraps: on Windows standard output goes to the null device once, for the
        // rest of the run, through a large buffer.
        static const bool silenced = std::freopen("NUL", "wb", stdout) != nullptr &&
                                     std::setvbuf(stdout, nullptr, _IOFBF, std::size_t{1} << 22) == 0;
        (void)silenced;
#else
        saved_ = ::dup(1);
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::close(null);
        }
#endif
    }
    ~Silence() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, 1);
            ::close(saved_);
        }
    }
    Silence(const Silence&) = delete;
    Silence& operator=(const Silence&) = delete;

private:
    int saved_ = -1;
};
