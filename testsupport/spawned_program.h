#pragma once
// Runs a built program as a user would, with its output going into files, and never lets a
// run hang a test.
#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct SpawnOptions {
    // Standard input is this path (read only); standard output and error are these paths
    // (files, created or truncated, or a terminal's device).
    std::string stdin_path = "/dev/null";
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
    // 128 + n when killed by signal n; -1 when it could not be started or waited for.
    int exit_status = -1;
    double seconds = 0;    // from its start to its end
};

SpawnOutcome spawnAndWait(const std::string& program, const std::vector<std::string>& arguments,
                          const SpawnOptions& options);

}  // namespace testsupport
