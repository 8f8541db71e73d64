// Sends standard output to /dev/null while it lives: decoders with traces print, and the fuzzer's own output (and
// the replay's summary) should not drown in it.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>

class Silence {
public:
    Silence() {
        std::fflush(stdout);
        saved_ = ::dup(1);
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::close(null);
        }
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
