/*
 * Points descriptor 2 at a temporary file and keeps a duplicate of the old one, which restore()
 * puts back once.
 */
#include "testsupport/captured_stderr.h"

#include <unistd.h>

namespace testsupport {

CapturedStderr::CapturedStderr() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
    std::fflush(stderr);
    dup2(fileno(file_), STDERR_FILENO);
}

CapturedStderr::~CapturedStderr() {
    restore();
    std::fclose(file_);
}

std::string CapturedStderr::text() {
    restore();
    std::string bytes;
    std::rewind(file_);
    for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_))
        bytes.push_back(static_cast<char>(c));
    return bytes;
}

void CapturedStderr::restore() {
    if (saved_ < 0)
        return;
    // Flushed while descriptor 2 is still the file, or buffered text would miss the capture.
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
}

}  // namespace testsupport
