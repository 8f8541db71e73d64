// The process's peak resident memory, for the benchmarks' memory figures.
#pragma once

#include <sys/resource.h>

namespace varn::bench {

// Peak resident set size so far, in kilobytes.
inline long peakKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace varn::bench
