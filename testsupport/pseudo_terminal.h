#pragma once
// A pseudo-terminal for tests of terminal handling, and what to look at on it.
#include <termios.h>

#include <string>

namespace testsupport {

// A pseudo-terminal pair; the slave side stands in for the user's terminal. Both sides are
// -1 when none could be opened.
struct Pty {
    int master = -1;
    int slave = -1;
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
};

termios settingsOf(int fd);
// The names of the flag sets in which a and b differ, or "" when they are the same.
std::string settingsDifferences(const termios& a, const termios& b);
// Bytes typed at the terminal and not yet read.
int waitingBytes(int fd);

}  // namespace testsupport
