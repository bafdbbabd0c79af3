#include "testsupport/spawned_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

bool overridden(const std::string& entry, const std::vector<std::string>& overrides) {
    for (const std::string& override_entry : overrides) {
        const std::string name = override_entry.substr(0, override_entry.find('=') + 1);
        if (entry.rfind(name, 0) == 0)
            return true;
    }
    return false;
}

// The overrides first, then what the test inherited apart from the names overridden.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
    std::vector<std::string> environment = overrides;
    for (char** entry = environ; *entry; ++entry) {
        if (!overridden(*entry, overrides))
            environment.push_back(*entry);
    }
    return environment;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Waits for the child, sending the signal when it is due and killing it past the limit.
int exitStatusOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int waitForExit(pid_t child, Clock::time_point start, const std::string& program,
                const SpawnOptions& options) {
    bool signalled = options.signal_number == 0;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        const auto elapsed = Clock::now() - start;
        if (!signalled && elapsed >= options.signal_after) {
            kill(child, options.signal_number);
            signalled = true;
        }
        if (elapsed > options.time_limit) {
            ADD_FAILURE() << program << " did not end within the limit";
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exitStatusOf(status);
}

// The program has ended; it stays a zombie, so its group id cannot be reused yet.
bool hasEnded(pid_t child) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == child;
}

// In the child between fork and exec: only calls that are safe there.
[[noreturn]] void becomeBackgroundProgram(pid_t parent, const char* program, char** argv,
                                          char** envp, const SpawnOptions& options) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);  // the test died before the line above
    const int input = open("/dev/null", O_RDONLY);
    const int output = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int error = open(options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input < 0 || output < 0 || error < 0)
        _exit(127);
    dup2(input, 0);
    dup2(output, 1);
    dup2(error, 2);
    execve(program, argv, envp);
    _exit(127);
}

}  // namespace

SpawnOutcome spawnAndWait(const std::string& program, const std::vector<std::string>& arguments,
                          const SpawnOptions& options) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, options.stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, options.stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = environmentWith(options.environment);
    std::vector<char*> argv = pointersTo(args), envp = pointersTo(environment);

    SpawnOutcome outcome;
    const auto start = Clock::now();
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return outcome;
    }
    outcome.exit_status = waitForExit(child, start, program, options);
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return outcome;
}

BackgroundProgram::BackgroundProgram(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     const SpawnOptions& options)
    : program_(program) {
    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = environmentWith(options.environment);
    std::vector<char*> argv = pointersTo(args), envp = pointersTo(environment);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0)
        becomeBackgroundProgram(parent, program.c_str(), argv.data(), envp.data(), options);
    if (pid_ < 0) {
        ADD_FAILURE() << "cannot start " << program;
        return;
    }
    setpgid(pid_, pid_);  // also here, so the group exists before this returns
}

BackgroundProgram::~BackgroundProgram() {
    stop();
}

bool BackgroundProgram::running() {
    return started() && !ended_ && !hasEnded(pid_);
}

int BackgroundProgram::stop(int signal_number, std::chrono::milliseconds grace) {
    if (!started() || ended_)
        return exit_status_;
    kill(-pid_, signal_number);
    const auto deadline = Clock::now() + grace;
    while (!hasEnded(pid_) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Whatever of the group is left, the program itself included when it outlived grace.
    kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
    exit_status_ = exitStatusOf(status);
    return exit_status_;
}

}  // namespace testsupport
