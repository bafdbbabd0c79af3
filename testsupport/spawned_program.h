#pragma once
// Runs a built program as a user would, with its output going into files, and never lets a
// run hang a test; or keeps one running beside the test (a server, a recorder, a load).
#include "testsupport/temp_dir.h"

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct SpawnOptions {
    // Standard input is this path (read only); standard output and error are these paths
    // (files, created or truncated, or a terminal's device).
    std::string stdin_path = "/dev/null";
    std::string stdout_path;
    std::string stderr_path;
    // Instead of stdout_path, standard output can be a pipe whose contents come back in
    // SpawnOutcome::captured_stdout (read while the program runs, after while_running)...
    bool capture_stdout = false;
    // ...or a descriptor the test holds, such as a pipe's write end (not -1)...
    int stdout_fd = -1;
    // ...or none at all: the program starts with descriptor 1 closed.
    bool stdout_closed = false;
    // When not -1, the largest file the program may write, in bytes: a write past it fails
    // with EFBIG instead of killing the program with SIGXFSZ.
    long file_size_limit_bytes = -1;
    // With the limit, the program also finds SIGXFSZ at its default, as under a shell's
    // ulimit -f: a write past the limit then kills it unless it ignores the signal itself.
    bool file_size_signal_at_default = false;
    // When not -1, as under a shell's ulimit -n and ulimit -v: the most descriptors the
    // program may have open, and the most address space it may map, in bytes. Set by
    // util-linux's prlimit, which then runs the program.
    int open_files_limit = -1;
    long address_space_limit_bytes = -1;
    // "NAME=value" entries that replace NAME in the environment the test runs in.
    std::vector<std::string> environment;
    // When not 0, sent to the program signal_after from its start.
    int signal_number = 0;
    std::chrono::milliseconds signal_after{0};
    // The program leads a process group of its own, and the signal goes to the whole group,
    // as a terminal's Ctrl-C does to its foreground job (a shell and what it runs).
    bool own_process_group = false;
    // When set, called with the program's pid once it has started; the program is waited
    // for (and the signal and time limit apply) after it returns.
    std::function<void(pid_t)> while_running;
    // A run that outlives this is killed and fails the test.
    std::chrono::seconds time_limit{30};
};

struct SpawnOutcome {
    // 128 + n when killed by signal n; -1 when it could not be started or waited for.
    int exit_status = -1;
    int killed_by = 0;            // n when killed by signal n, else 0
    double seconds = 0;           // from its start to its end
    std::string captured_stdout;  // with capture_stdout only
};

// The state letter of a process in /proc (R running, S sleeping, ...), '?' when gone.
char processState(pid_t pid);
// Waits until ready() holds and the process sleeps (as in a write that blocks); false if
// that did not happen within limit.
bool waitUntilSleeping(
    pid_t pid, std::chrono::milliseconds limit,
    const std::function<bool()>& ready = [] { return true; });
// Waits until the process has ended (a zombie has) or is gone; false if it still runs after
// limit.
bool waitUntilEnded(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(5));

// Programs spawned after this (and this process) write no core file when a signal such
// as SIGQUIT kills them.
void forbidCoreFiles();

SpawnOutcome spawnAndWait(const std::string& program, const std::vector<std::string>& arguments,
                          const SpawnOptions& options);

// A run, and what it wrote to standard output and error.
struct ProgramOutput : SpawnOutcome {
    std::string out, err;
};

// Runs program as spawnAndWait() does, with standard output and error into the files "stdout"
// and "stderr" in dir, and reads them back once it has ended. Where the options name a place
// of their own for either (a terminal's device, say), it goes there and is not read back.
ProgramOutput runWithOutputIn(const TempDir& dir, const std::string& program,
                              const std::vector<std::string>& arguments, SpawnOptions options = {});

// A program that runs beside the test until stopped, in a process group of its own (so its
// children go with it) that the test's death also ends, by a SIGKILL too, children and all:
// a guard process in the group, named "group-guard", waits for the test to end and then kills
// the group, so a kill of the test by its name (pkill -x, pkill -f) still ends it.
// Signal and time limit in the options are not used; standard input is /dev/null.
class BackgroundProgram {
public:
    BackgroundProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const SpawnOptions& options);
    ~BackgroundProgram();  // stop()
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    bool started() const { return pid_ > 0; }
    // The program's process id, which is also its group's (-1 if never started).
    pid_t pid() const { return pid_; }
    // True until the program has ended.
    bool running();
    // Sends signal_number to the group, waits up to grace for the program to end, then kills
    // the whole group. Returns the exit status as SpawnOutcome has it (-1 if never started);
    // later calls return the same.
    int stop(int signal_number = SIGTERM,
             std::chrono::milliseconds grace = std::chrono::seconds(2));

private:
    std::string program_;
    pid_t pid_ = -1;
    int test_alive_ = -1;  // the guard of the group waits for this pipe's end
    bool ended_ = false;
    int exit_status_ = -1;
};

}  // namespace testsupport
