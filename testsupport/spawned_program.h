#pragma once
// Runs a built program as a user would, with its output going into files, and never lets a
// run hang a test; or keeps one running beside the test (a server, a recorder, a load).
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace testsupport {

struct SpawnOptions {
    // Standard input is /dev/null; standard output and error are these paths (files, created
    // or truncated, or a terminal's device).
    std::string stdout_path;
    std::string stderr_path;
    // "NAME=value" entries that replace NAME in the environment the test runs in.
    std::vector<std::string> environment;
    // When not 0, sent to the program signal_after from its start.
    int signal_number = 0;
    std::chrono::milliseconds signal_after{0};
    // A run that outlives this is killed and fails the test.
    std::chrono::seconds time_limit{30};
};

struct SpawnOutcome {
    int exit_status = -1;  // 128 + n when killed by signal n
    double seconds = 0;    // from its start to its end
};

SpawnOutcome spawnAndWait(const std::string& program, const std::vector<std::string>& arguments,
                          const SpawnOptions& options);

// A program that runs beside the test until stopped, in a process group of its own (so its
// children go with it) that the test's death also ends. Signal and time limit in the options
// are not used; standard input is /dev/null.
class BackgroundProgram {
public:
    BackgroundProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const SpawnOptions& options);
    ~BackgroundProgram();  // stop()
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    bool started() const { return pid_ > 0; }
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
    bool ended_ = false;
    int exit_status_ = -1;
};

}  // namespace testsupport
