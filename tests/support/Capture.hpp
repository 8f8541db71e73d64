// Test helpers around running code. captureStdout runs a piece of code with standard output captured and returns what
// it printed; an exception still stops the capture before it goes on, so a failing test does not swallow the test
// runner's own output. Tests only.
#pragma once

#include "varn/core/Error.hpp"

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

// The what() of the varn::Error that run throws, or "(no error)".
inline std::string errorText(const std::function<void()>& run) {
    try {
        run();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

// The message() of the varn::Error that run throws (without the file in front), or "(no error)".
inline std::string errorMessage(const std::function<void()>& run) {
    try {
        run();
    } catch (const Error& e) {
        return e.message();
    }
    return "(no error)";
}

}  // namespace varn::test
