// Runs a piece of code with standard output captured and returns what it printed; an exception still stops the
// capture before it goes on, so a failing test does not swallow the test runner's own output. Tests only.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace varn::test {

inline std::string captureStdout(const std::function<void()>& run) {
    testing::internal::CaptureStdout();
    try {
        run();
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

}  // namespace varn::test
