#pragma once
// Standard output, checked at the end: text such as --help or --version that cannot be
// written (a full disk, /dev/full, a closed standard output) is an error, as for any
// other output.
namespace wholefile {

// Flushes standard output. True when everything written to it arrived; otherwise says
// "PROGRAM: write error: REASON" on standard error and returns false (the caller then exits
// with status 1).
bool standardOutputWritten(const char* program);

}  // namespace wholefile
