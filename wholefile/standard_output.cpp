/*
 * Flushes standard output and reports a failed write on standard error.
 */
#include "wholefile/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace wholefile {

bool standardOutputWritten(const char* program) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout))
        return true;
    // The stream's error flag may stem from an earlier write, leaving errno 0 here.
    const int error_number = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "%s: write error: %s\n", program, std::strerror(error_number));
    return false;
}

}  // namespace wholefile
