#pragma once
// A pseudo-terminal for tests of terminal handling, and what to look at on it.
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <vector>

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

// How a program runs on the terminal.
struct TerminalJob {
    // As after '&' or 'bg': the terminal's foreground is another process group (a stand-in
    // for the shell), so the program may write to it but does not own it.
    bool background = false;
    // Standard input from this path instead of the terminal, when not empty.
    std::string stdin_path;
};

// Starts program in a session of its own whose controlling terminal, and standard input,
// output and error, are the pty's slave, as a shell on that terminal runs a command in the
// foreground (or as the job says). environment: "NAME=value" entries set on top of the
// test's. Returns its pid.
pid_t startOnTerminal(const Pty& pty, const std::string& program,
                      const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, const TerminalJob& job = {});
// Waits for the program, reading what it prints so that it never blocks on a full pty (and
// keeping it in shown, if given); returns its wait status, or -1 when it had to be killed
// past the limit.
int waitDraining(pid_t program, const Pty& pty, std::chrono::seconds limit,
                 std::string* shown = nullptr);

// A whole run on a fresh pseudo-terminal: started as startOnTerminal() does, sent
// signal_number after signal_after (unless it is 0), waited for as waitDraining() does.
struct TerminalRun {
    std::string shown;  // everything the program wrote to the terminal
    int status = -1;    // its wait status, -1 when it had to be killed past the limit
};
TerminalRun runOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, const TerminalJob& job,
                          int signal_number, std::chrono::milliseconds signal_after,
                          std::chrono::seconds limit = std::chrono::seconds(30));

}  // namespace testsupport
