/*
 * Runs a program in a forked child and gathers its output and how it ended. start_program returns
 * the process id and, when capturing, the pipe's read end; finish_program drains that pipe, reaps
 * the child and resets both fields. run_program does the two in a row, while separate calls let
 * the caller act on the child as it runs.
 */
#include "run_program.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

RunningProgram start_program(const std::string& path, const std::vector<std::string>& args,
                             const RunOptions& options) {
    int capture[2] = {-1, -1};
    if (options.stdout_fd < 0 && pipe(capture) != 0) {
        std::perror("pipe");
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int out_fd = options.stdout_fd >= 0 ? options.stdout_fd : capture[1];
        dup2(out_fd, STDOUT_FILENO);
        if (capture[0] >= 0) {
            close(capture[0]);
            close(capture[1]);
        }
        if (options.file_size_limit_bytes >= 0) {
            const rlimit limit{rlim_t(options.file_size_limit_bytes),
                               rlim_t(options.file_size_limit_bytes)};
            setrlimit(RLIMIT_FSIZE, &limit);
            // As in a shell: a write past the limit raises SIGXFSZ unless the program
            // itself sees to it.
            std::signal(SIGXFSZ, SIG_DFL);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const auto& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        std::perror("execv");
        // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would
        // run and flush a second time.
        _exit(127);
    }
    // The parent must give up its write end, or the read loop in finish_program would never see
    // end of file.
    if (capture[1] >= 0) {
        close(capture[1]);
    }
    return RunningProgram{pid, capture[0]};
}

RunResult finish_program(RunningProgram& program) {
    RunResult result;
    if (program.stdout_read_fd >= 0) {
        char buffer[4096];
        ssize_t got;
        // Draining comes before waitpid, because a child blocked on a full pipe could never exit.
        while ((got = read(program.stdout_read_fd, buffer, sizeof buffer)) > 0) {
            result.out.append(buffer, size_t(got));
        }
        close(program.stdout_read_fd);
        program.stdout_read_fd = -1;
    }
    int status = 0;
    // After a failed fork pid is -1, which waitpid would take as any child, so the result keeps
    // its defaults instead.
    if (program.pid > 0 && waitpid(program.pid, &status, 0) == program.pid) {
        if (WIFEXITED(status)) {
            result.exit_status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
    }
    program.pid = -1;
    return result;
}

RunResult run_program(const std::string& path, const std::vector<std::string>& args,
                      const RunOptions& options) {
    RunningProgram program = start_program(path, args, options);
    return finish_program(program);
}
