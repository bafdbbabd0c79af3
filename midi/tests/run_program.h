#pragma once
// Runs a built program as a child process, with its standard output captured or redirected.
#include <string>
#include <sys/types.h>
#include <vector>

struct RunOptions {
    // When set, the child's standard output is this descriptor instead of a capture pipe.
    int stdout_fd = -1;
    // When set, the largest file the child may write (RLIMIT_FSIZE), in bytes.
    long file_size_limit_bytes = -1;
};

struct RunningProgram {
    pid_t pid = -1;
    int stdout_read_fd = -1;  // -1 when standard output was redirected
};

struct RunResult {
    int exit_status = -1;  // -1 when the child did not exit normally
    int signal = 0;        // the signal that ended it, if any
    std::string out;       // what it wrote to the capture pipe
};

RunningProgram start_program(const std::string& path, const std::vector<std::string>& args,
                             const RunOptions& options = {});

// Reads the rest of the captured output and waits for the child to end.
RunResult finish_program(RunningProgram& program);

RunResult run_program(const std::string& path, const std::vector<std::string>& args,
                      const RunOptions& options = {});
