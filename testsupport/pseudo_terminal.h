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
    termios opened_with{};  // the slave's settings when it was opened
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // The flag sets whose settings differ from those the terminal was opened with: "" when
    // whatever ran on it left them as it found them.
    std::string changedSettings() const;
};

termios settingsOf(int fd);
// The names of the flag sets in which a and b differ, or "" when they are the same.
std::string settingsDifferences(const termios& a, const termios& b);
// Bytes typed at the terminal and not yet read.
int waitingBytes(int fd);
// Waits until the terminal's settings are in single-key mode (no line editing), as a program
// that reads keys one by one sets them; false when they were not within limit.
bool waitForSingleKeyMode(int fd, std::chrono::milliseconds limit = std::chrono::seconds(5));

// How a program runs on the terminal.
struct TerminalJob {
    // As after '&' or 'bg': the terminal's foreground is another process group (a stand-in
    // for the shell), so the program may write to it but does not own it.
    bool background = false;
    // Standard input from this path instead of the terminal, when not empty.
    std::string stdin_path;
    // False: the terminal is not the session's controlling one, as under 'su -c', which
    // starts a session of its own: the program writes to it and reads from it, but it has
    // no foreground for the program and sends it no signals.
    bool controlling = true;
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

// A stand-in for a job-control shell on a pty (one that leaves the terminal's settings
// alone, as dash does, so that what the test sees of them is the job's doing): it runs
// program as a job in a process group of its own, in the terminal's foreground, takes the
// terminal back when the job stops (Ctrl-Z typed at the master), and continues the job in
// the foreground ('fg') or the background ('bg') when told.
class ShellJob {
public:
    ShellJob(const Pty& pty, const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment);
    ~ShellJob();  // kills the job and the stand-in if they still run
    ShellJob(const ShellJob&) = delete;
    ShellJob& operator=(const ShellJob&) = delete;

    // The job's pid (and process group), -1 if it could not be started.
    pid_t pid() const { return job_; }
    // Waits, reading the terminal, until the job stops or ends: its wait status, or -1 when
    // neither happened within limit.
    int waitForChange(std::chrono::milliseconds limit);
    // Reads the terminal until text appears in what was shown from offset on; false when it
    // did not within limit.
    bool waitUntilShown(const std::string& text, size_t offset, std::chrono::milliseconds limit);
    // Reads the terminal for span.
    void readFor(std::chrono::milliseconds span);
    // As 'fg' and 'bg': each returns once the job has been continued (in the terminal's
    // foreground for 'fg').
    void foreground();
    void background();

    // Everything written to the terminal so far.
    const std::string& shown() const { return shown_; }

private:
    void readTerminal(int timeout_ms);
    void tell(char command);

    const Pty& pty_;
    pid_t stand_in_ = -1;
    pid_t job_ = -1;
    int commands_ = -1;  // to the stand-in
    int done_ = -1;      // from it: a command acted on
    int reports_ = -1;   // from it: the job's pid, then each wait status
    bool ended_ = false;
    std::string shown_;
};

}  // namespace testsupport
