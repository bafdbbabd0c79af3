#pragma once
// Standard error of the code under test, caught in a file, descriptor 2 itself, so that
// what libraries write there directly is caught too.
#include <cstdio>
#include <string>

namespace testsupport {

class CapturedStderr {
public:
    CapturedStderr();
    ~CapturedStderr();
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    // Ends the capture, the first time, and returns all that was caught.
    std::string text();

private:
    void restore();

    std::FILE* file_;
    int saved_;
};

}  // namespace testsupport
