#pragma once
// Captures what the code under test writes to stderr while the object
// lives; a case that fails before take() still ends the capture, so the
// next case's output is not swallowed.

#include <gtest/gtest.h>

#include <string>

namespace ostrel::test {

class StderrCapture {
public:
    StderrCapture() { ::testing::internal::CaptureStderr(); }
    ~StderrCapture() {
        if (!taken_) (void)::testing::internal::GetCapturedStderr();
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Ends the capture and gives what was written.
    std::string take() {
        taken_ = true;
        return ::testing::internal::GetCapturedStderr();
    }

private:
    bool taken_ = false;
};

}  // namespace ostrel::test
