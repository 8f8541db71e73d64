// Progress of a long run on standard error: on a terminal one line redrawn in place (done/total, models/s, ETA),
// elsewhere a plain line now and then, nothing with quiet. Messages printed through it clear the bar first, so
// lines from several threads never tear it or each other.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string_view>

namespace varn::tool {

class Progress {
public:
    Progress(std::size_t total, bool quiet);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // One more item done.
    void step();
    // A whole line on standard error (its line end added).
    void line(std::string_view text);
    // Clears the bar; later lines print plainly.
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    void draw(bool force);
    void clear();

    std::mutex mutex_;
    std::size_t total_;
    std::size_t done_ = 0;
    bool terminal_ = false;
    bool quiet_ = false;
    bool shown_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_ = start_;
};

}  // namespace varn::tool
