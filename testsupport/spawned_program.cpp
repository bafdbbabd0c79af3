#include "testsupport/spawned_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Asks done() every 5 ms until it holds; false if it still does not once limit has passed.
bool pollUntil(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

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

// What a shell shows for a wait status: the exit status, or 128 + the signal.
int exitStatusOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Lowers this process's file-size limit and ignores SIGXFSZ while it lives, so that a program
// spawned meanwhile inherits both (posix_spawn cannot set them in the child alone).
class InheritedFileSizeLimit {
public:
    explicit InheritedFileSizeLimit(long limit_bytes) : active_(limit_bytes >= 0) {
        if (!active_)
            return;
        getrlimit(RLIMIT_FSIZE, &saved_limit_);
        rlimit lowered = saved_limit_;
        lowered.rlim_cur = std::min(rlim_t(limit_bytes), saved_limit_.rlim_max);
        setrlimit(RLIMIT_FSIZE, &lowered);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &saved_action_);
    }
    ~InheritedFileSizeLimit() {
        if (!active_)
            return;
        setrlimit(RLIMIT_FSIZE, &saved_limit_);
        sigaction(SIGXFSZ, &saved_action_, nullptr);
    }
    InheritedFileSizeLimit(const InheritedFileSizeLimit&) = delete;
    InheritedFileSizeLimit& operator=(const InheritedFileSizeLimit&) = delete;

private:
    bool active_;
    rlimit saved_limit_{};
    struct sigaction saved_action_ {};
};

// The read end of the pipe that is the program's standard output, when it is captured.
class StdoutCapture {
public:
    // Makes the pipe and lets the program's standard output be its write end.
    explicit StdoutCapture(posix_spawn_file_actions_t& actions) {
        if (pipe2(ends_, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "cannot make a pipe for standard output";
            return;
        }
        fcntl(ends_[0], F_SETFL, O_NONBLOCK);
        posix_spawn_file_actions_adddup2(&actions, ends_[1], 1);
    }
    ~StdoutCapture() {
        closeWriteEnd();
        if (ends_[0] >= 0)
            close(ends_[0]);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Once the program has started, only it may hold the write end, so that reads see its end.
    void closeWriteEnd() {
        if (ends_[1] >= 0)
            close(ends_[1]);
        ends_[1] = -1;
    }
    // Waits up to wait_ms for output, then appends all that is there.
    void drain(std::string& captured, int wait_ms) {
        if (ends_[0] < 0)
            return;
        pollfd readable{ends_[0], POLLIN, 0};
        poll(&readable, 1, wait_ms);
        char buffer[4096];
        ssize_t got;
        while ((got = read(ends_[0], buffer, sizeof buffer)) > 0)
            captured.append(buffer, size_t(got));
    }

private:
    int ends_[2] = {-1, -1};
};

// The command that runs program under the options' limits, up to the program's name.
std::vector<std::string> withLimits(const std::string& program, const SpawnOptions& options) {
    if (options.open_files_limit < 0 && options.address_space_limit_bytes < 0)
        return {program};
    std::vector<std::string> command = {"/usr/bin/prlimit"};
    if (options.open_files_limit >= 0)
        command.push_back("--nofile=" + std::to_string(options.open_files_limit));
    if (options.address_space_limit_bytes >= 0)
        command.push_back("--as=" + std::to_string(options.address_space_limit_bytes));
    command.insert(command.end(), {"--", program});
    return command;
}

void setStandardOutput(posix_spawn_file_actions_t& actions, const SpawnOptions& options,
                       std::optional<StdoutCapture>& capture) {
    if (options.stdout_closed)
        posix_spawn_file_actions_addclose(&actions, 1);
    else if (options.capture_stdout)
        capture.emplace(actions);
    else if (options.stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, options.stdout_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

// Waits for the child, sending the signal when it is due and killing it past the limit, and
// collecting its captured output meanwhile; returns its wait status, or -1 (and a failure)
// when its end cannot be learnt.
int waitForExit(pid_t child, Clock::time_point start, const std::string& program,
                const SpawnOptions& options, std::optional<StdoutCapture>& capture,
                std::string& captured) {
    bool signalled = options.signal_number == 0;
    int status = 0;
    for (;;) {
        const pid_t waited = waitpid(child, &status, WNOHANG);
        if (waited == child)
            break;
        if (waited < 0 && errno != EINTR) {
            ADD_FAILURE() << "cannot wait for " << program << ": " << std::strerror(errno);
            return -1;
        }
        const auto elapsed = Clock::now() - start;
        if (!signalled && elapsed >= options.signal_after) {
            kill(options.own_process_group ? -child : child, options.signal_number);
            signalled = true;
        }
        if (elapsed > options.time_limit) {
            ADD_FAILURE() << program << " did not end within the limit";
            kill(options.own_process_group ? -child : child, SIGKILL);
            if (waitpid(child, &status, 0) != child)
                return -1;
            break;
        }
        if (capture)
            capture->drain(captured, 5);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (capture)
        capture->drain(captured, 0);
    return status;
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
    // Readable by every user: a bench that starts a server as root and then gives root up
    // still reads the server's log.
    const int output = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int error = open(options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (input < 0 || output < 0 || error < 0)
        _exit(127);
    dup2(input, 0);
    dup2(output, 1);
    dup2(error, 2);
    execve(program, argv, envp);
    _exit(127);
}

// A member of the program's group that outlives the test however it ends (even by SIGKILL)
// and then kills the whole group: a program may start children and leave them, as a server
// does, and a killed test must not leave them running. It is the small program group-guard,
// which waits for the end of the pipe whose only writer is the test. It starts with no signal
// blocked, so each signal takes its default action there (the test's handlers, which may
// clean up the test's files or terminal, do not pass an exec; an ignored one stays ignored).
// False if it could not be started.
bool startGroupGuard(pid_t group, int test_alive_read_end) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, test_alive_read_end, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, group);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    // Its command line names neither the test nor the folder it was built in.
    std::vector<std::string> args = {"group-guard", std::to_string(group)};
    std::vector<char*> argv = pointersTo(args);
    pid_t first = -1;
    const int spawned =
        posix_spawn(&first, GROUP_GUARD_PROGRAM, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    int status = 0;
    return spawned == 0 && waitpid(first, &status, 0) == first && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace

char processState(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr)
        return '?';
    char buffer[512] = {};
    const size_t got = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    const std::string stat(buffer, got);
    const size_t name_end = stat.rfind(')');  // the name in parentheses may hold spaces
    return name_end != std::string::npos && name_end + 2 < stat.size() ? stat[name_end + 2] : '?';
}

bool waitUntilSleeping(pid_t pid, std::chrono::milliseconds limit,
                       const std::function<bool()>& ready) {
    // ready() first: the sleep that counts is one after it holds.
    return pollUntil(limit, [&] { return ready() && processState(pid) == 'S'; });
}

bool waitUntilEnded(pid_t pid, std::chrono::milliseconds limit) {
    return pollUntil(limit, [pid] {
        const char state = processState(pid);
        return state == '?' || state == 'Z';
    });
}

void forbidCoreFiles() {
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &core);
}

SpawnOutcome spawnAndWait(const std::string& program, const std::vector<std::string>& arguments,
                          const SpawnOptions& options) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, options.stdin_path.c_str(), O_RDONLY, 0);
    std::optional<StdoutCapture> capture;
    setStandardOutput(actions, options, capture);
    posix_spawn_file_actions_addopen(&actions, 2, options.stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Under a limit on descriptors, only the program's own count: none is inherited from
    // whatever runs the test.
    if (options.open_files_limit >= 0)
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<std::string> args = withLimits(program, options);
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = environmentWith(options.environment);
    std::vector<char*> argv = pointersTo(args), envp = pointersTo(environment);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    short flags = 0;
    if (options.own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    if (options.file_size_signal_at_default) {
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGXFSZ);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        flags |= POSIX_SPAWN_SETSIGDEF;
    }
    posix_spawnattr_setflags(&attributes, flags);

    SpawnOutcome outcome;
    const auto start = Clock::now();
    pid_t child = 0;
    int spawned = 0;
    {
        InheritedFileSizeLimit limit(options.file_size_limit_bytes);
        spawned = posix_spawn(&child, args.front().c_str(), &actions, &attributes, argv.data(),
                              envp.data());
    }
    if (capture)
        capture->closeWriteEnd();
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return outcome;
    }
    if (options.while_running)
        options.while_running(child);
    const int status =
        waitForExit(child, start, program, options, capture, outcome.captured_stdout);
    if (status != -1) {
        outcome.exit_status = exitStatusOf(status);
        outcome.killed_by = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return outcome;
}

ProgramOutput runWithOutputIn(const TempDir& dir, const std::string& program,
                              const std::vector<std::string>& arguments, SpawnOptions options) {
    const bool own_stdout = options.stdout_path.empty() && options.stdout_fd < 0 &&
                            !options.capture_stdout && !options.stdout_closed;
    const bool own_stderr = options.stderr_path.empty();
    if (own_stdout)
        options.stdout_path = dir.file("stdout");
    if (own_stderr)
        options.stderr_path = dir.file("stderr");
    ProgramOutput run;
    static_cast<SpawnOutcome&>(run) = spawnAndWait(program, arguments, options);
    if (own_stdout)
        run.out = readText(options.stdout_path);
    if (own_stderr)
        run.err = readText(options.stderr_path);
    return run;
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
    int test_alive[2];
    if (pipe2(test_alive, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot guard " << program << ": " << std::strerror(errno);
        return;
    }
    const bool guarded = startGroupGuard(pid_, test_alive[0]);
    close(test_alive[0]);
    test_alive_ = test_alive[1];
    if (!guarded)
        ADD_FAILURE() << "cannot guard " << program << " with " << GROUP_GUARD_PROGRAM;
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
    pollUntil(grace, [this] { return hasEnded(pid_); });
    // Whatever of the group is left, the program itself included when it outlived grace.
    kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(test_alive_);  // the guard was in the group: nothing is left to kill
    test_alive_ = -1;
    ended_ = true;
    exit_status_ = exitStatusOf(status);
    return exit_status_;
}

}  // namespace testsupport
