#include "Progress.hpp"

#include "varn/core/Platform.hpp"

#include <fmt/format.h>
#include <cstdio>

namespace varn::tool {

namespace {

std::string duration(double seconds) {
    // Rounds to whole seconds before splitting, so 3599.6 shows as "1:00:00" and 75.4 as "1:15".
    auto s = static_cast<long long>(seconds + 0.5);
    return s >= 3600 ? fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60)
                     : fmt::format("{}:{:02}", s / 60, s % 60);
}

}  // namespace

Progress::Progress(std::size_t total, bool quiet)
    : total_(total), terminal_(varn::platform::isTerminal(varn::platform::StandardStream::error)), quiet_(quiet) {}

Progress::~Progress() {
    finish();
}

void Progress::step() {
    std::lock_guard lock(mutex_);
    ++done_;
    draw(false);
}

void Progress::line(std::string_view text) {
    std::lock_guard lock(mutex_);
    clear();
    // Flushes earlier standard output first, so that it appears ahead of this message.
    std::fflush(stdout);
    fmt::print(stderr, "{}\n", text);
    draw(true);
}

void Progress::finish() {
    std::lock_guard lock(mutex_);
    clear();
    // Stops later drawing only; line still prints. A second call, as from the destructor, changes
    // nothing.
    quiet_ = true;
}

void Progress::clear() {
    if (shown_) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }
}

void Progress::draw(bool force) {
    if (quiet_ || total_ == 0) {
        return;
    }
    Clock::time_point now = Clock::now();
    // A terminal gets about ten redraws a second; a log gets a line every ten seconds.
    auto every = terminal_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(10000);
    // Force skips the wait only on a terminal, where the bar was just cleared. A log keeps its
    // interval, so messages do not bring a status line with them.
    if (!(force && terminal_) && now - last_ < every) {
        return;
    }
    last_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0.0;
    std::string eta = rate > 0 ? duration(static_cast<double>(total_ - done_) / rate) : "?";
    std::string status = fmt::format("{}/{} models, {:.1f} models/s, ETA {}", done_, total_, rate, eta);
    if (!terminal_) {
        fmt::print(stderr, "varn: {}\n", status);
        return;
    }
    constexpr int width = 30;
    // Rounded down: 50 of 200 gives 7.5, so 7 marks and 23 spaces.
    auto filled =
        static_cast<int>(static_cast<double>(width) * static_cast<double>(done_) / static_cast<double>(total_));
    fmt::print(stderr, "\r\x1b[K[{:#<{}}{:<{}}] {}", "", filled, "", width - filled, status);
    std::fflush(stderr);
    shown_ = true;
}

}  // namespace varn::tool
