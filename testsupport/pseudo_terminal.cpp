#include "testsupport/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace testsupport {

Pty::Pty() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        master = slave = -1;
    else
        opened_with = settingsOf(slave);
}

Pty::~Pty() {
    if (master >= 0)
        close(master);
    if (slave >= 0)
        close(slave);
}

termios settingsOf(int fd) {
    termios settings{};
    tcgetattr(fd, &settings);
    return settings;
}

std::string settingsDifferences(const termios& a, const termios& b) {
    std::string out;
    if (a.c_iflag != b.c_iflag)
        out += "c_iflag ";
    if (a.c_oflag != b.c_oflag)
        out += "c_oflag ";
    if (a.c_cflag != b.c_cflag)
        out += "c_cflag ";
    if (a.c_lflag != b.c_lflag)
        out += "c_lflag ";
    if (std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) != 0)
        out += "c_cc ";
    return out;
}

std::string Pty::changedSettings() const {
    return settingsDifferences(opened_with, settingsOf(slave));
}

int waitingBytes(int fd) {
    int count = -1;
    ioctl(fd, FIONREAD, &count);
    return count;
}

bool waitForSingleKeyMode(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while ((settingsOf(fd).c_lflag & ICANON) != 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

namespace {

// In the program's child, before the exec: a stand-in for the shell takes the terminal's
// foreground, as a shell does after starting a job in the background. The stand-in waits
// until the session's end hangs it up.
void leaveTheForegroundToAStandIn(int terminal) {
    const pid_t stand_in = fork();
    if (stand_in == 0) {
        setpgid(0, 0);
        signal(SIGTTOU, SIG_IGN);  // taking the terminal from the background
        tcsetpgrp(terminal, getpid());
        for (;;)
            pause();
    }
    while (tcgetpgrp(terminal) != stand_in)
        usleep(1000);
}

// The program and its arguments as execv() takes them: kept alive until the exec.
class CommandLine {
public:
    CommandLine(const std::string& program, const std::vector<std::string>& arguments)
        : words_{program} {
        words_.insert(words_.end(), arguments.begin(), arguments.end());
        for (std::string& word : words_)
            pointers_.push_back(word.data());
        pointers_.push_back(nullptr);
    }
    char* const* data() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

void setEnvironment(const std::vector<std::string>& environment) {
    for (const std::string& entry : environment) {
        const size_t equals = entry.find('=');
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
}

}  // namespace

pid_t startOnTerminal(const Pty& pty, const std::string& program,
                      const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, const TerminalJob& job) {
    CommandLine argv(program, arguments);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        if (job.controlling)
            ioctl(pty.slave, TIOCSCTTY, 0);
        if (job.background)
            leaveTheForegroundToAStandIn(pty.slave);
        const int input =
            job.stdin_path.empty() ? pty.slave : open(job.stdin_path.c_str(), O_RDONLY);
        dup2(input, STDIN_FILENO);
        dup2(pty.slave, STDOUT_FILENO);
        dup2(pty.slave, STDERR_FILENO);
        setEnvironment(environment);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return child;
}

int waitDraining(pid_t program, const Pty& pty, std::chrono::seconds limit, std::string* shown) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(program, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(program, SIGKILL);
            waitpid(program, &status, 0);
            return -1;
        }
        pollfd readable{pty.master, POLLIN, 0};
        if (poll(&readable, 1, 10) > 0) {
            char sink[256];
            const ssize_t got = read(pty.master, sink, sizeof sink);
            if (shown != nullptr && got > 0)
                shown->append(sink, static_cast<size_t>(got));
        }
    }
    // What it wrote just before it ended.
    pollfd readable{pty.master, POLLIN, 0};
    while (shown != nullptr && poll(&readable, 1, 0) > 0) {
        char rest[256];
        const ssize_t got = read(pty.master, rest, sizeof rest);
        if (got <= 0)
            break;
        shown->append(rest, static_cast<size_t>(got));
    }
    return status;
}

TerminalRun runOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, const TerminalJob& job,
                          int signal_number, std::chrono::milliseconds signal_after,
                          std::chrono::seconds limit) {
    Pty pty;
    TerminalRun run;
    if (pty.slave < 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return run;
    }
    const pid_t child = startOnTerminal(pty, program, arguments, environment, job);
    std::thread signaller([&] {
        if (signal_number == 0)
            return;
        std::this_thread::sleep_for(signal_after);
        kill(child, signal_number);
    });
    run.status = waitDraining(child, pty, limit, &run.shown);
    signaller.join();
    return run;
}

namespace {

// In the job's child: its own process group in the terminal's foreground, then the program.
[[noreturn]] void execJob(int terminal, const std::string& program, CommandLine& argv,
                          const std::vector<std::string>& environment) {
    setpgid(0, 0);
    tcsetpgrp(terminal, getpid());  // SIGTTOU is ignored until the exec
    signal(SIGTTOU, SIG_DFL);
    dup2(terminal, STDIN_FILENO);
    dup2(terminal, STDOUT_FILENO);
    dup2(terminal, STDERR_FILENO);
    setEnvironment(environment);
    execv(program.c_str(), argv.data());
    _exit(127);
}

// The stand-in's loop: acts on commands ('f', 'b') and says when it has, reports each stop
// and the end of the job; leaves when the job has ended or the test has gone (its
// commands' pipe closed).
[[noreturn]] void standIn(int terminal, pid_t job, int commands, int done, int reports) {
    for (;;) {
        pollfd command_ready{commands, POLLIN, 0};
        if (poll(&command_ready, 1, 5) > 0) {
            char command = 0;
            if (read(commands, &command, 1) != 1) {
                kill(-job, SIGKILL);
                _exit(0);
            }
            if (command == 'f')
                tcsetpgrp(terminal, job);
            kill(-job, SIGCONT);
            [[maybe_unused]] const ssize_t said = write(done, &command, 1);
        }
        int status = 0;
        if (waitpid(job, &status, WNOHANG | WUNTRACED) == job) {
            tcsetpgrp(terminal, getpgrp());  // the shell's terminal again
            [[maybe_unused]] const ssize_t written = write(reports, &status, sizeof status);
            if (!WIFSTOPPED(status))
                _exit(0);
        }
    }
}

}  // namespace

ShellJob::ShellJob(const Pty& pty, const std::string& program,
                   const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment)
    : pty_(pty) {
    CommandLine argv(program, arguments);
    int commands[2], done[2], reports[2];
    if (pty.slave < 0 || pipe2(commands, O_CLOEXEC) != 0)
        return;
    if (pipe2(done, O_CLOEXEC) != 0) {
        close(commands[0]);
        close(commands[1]);
        return;
    }
    if (pipe2(reports, O_CLOEXEC) != 0) {
        for (const int fd : {commands[0], commands[1], done[0], done[1]})
            close(fd);
        return;
    }
    std::fflush(nullptr);
    stand_in_ = fork();
    if (stand_in_ == 0) {
        // Only the test's ends: the stand-in must see the commands' pipe close when the
        // test has gone, and the test must see the reports' pipe close when it has.
        close(commands[1]);
        close(done[0]);
        close(reports[0]);
        setsid();
        ioctl(pty.slave, TIOCSCTTY, 0);
        signal(SIGTTOU, SIG_IGN);  // a shell sets the terminal's foreground from behind
        const pid_t job = fork();
        if (job == 0)
            execJob(pty.slave, program, argv, environment);
        setpgid(job, job);
        tcsetpgrp(pty.slave, job);
        [[maybe_unused]] const ssize_t written = write(reports[1], &job, sizeof job);
        standIn(pty.slave, job, commands[0], done[1], reports[1]);
    }
    close(commands[0]);
    close(done[1]);
    close(reports[1]);
    commands_ = commands[1];
    done_ = done[0];
    reports_ = reports[0];
    if (stand_in_ < 0 || read(reports_, &job_, sizeof job_) != sizeof job_)
        job_ = -1;
}

ShellJob::~ShellJob() {
    close(commands_);  // the stand-in kills a job still running, and leaves
    if (stand_in_ > 0)
        waitpid(stand_in_, nullptr, 0);
    close(done_);
    close(reports_);
}

void ShellJob::readTerminal(int timeout_ms) {
    pollfd readable{pty_.master, POLLIN, 0};
    if (poll(&readable, 1, timeout_ms) > 0) {
        char bytes[256];
        const ssize_t got = read(pty_.master, bytes, sizeof bytes);
        if (got > 0)
            shown_.append(bytes, static_cast<size_t>(got));
    }
}

int ShellJob::waitForChange(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended_ && std::chrono::steady_clock::now() < deadline) {
        pollfd report{reports_, POLLIN, 0};
        if (poll(&report, 1, 0) > 0) {
            int status = 0;
            if (read(reports_, &status, sizeof status) != sizeof status)
                return -1;
            ended_ = !WIFSTOPPED(status);
            readFor(std::chrono::milliseconds(50));  // what it wrote just before
            return status;
        }
        readTerminal(5);
    }
    return -1;
}

bool ShellJob::waitUntilShown(const std::string& text, size_t offset,
                              std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (shown_.find(text, std::min(offset, shown_.size())) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        readTerminal(5);
    }
    return true;
}

void ShellJob::readFor(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until)
        readTerminal(5);
}

// Returns once the stand-in has acted, as a shell's 'fg' and 'bg' do: on a busy machine
// the stand-in may take a while to get to it, and the test must not look at the job
// before it is continued. A stand-in that does not answer within a limit is left.
void ShellJob::tell(char command) {
    if (write(commands_, &command, 1) != 1)
        return;
    pollfd answered{done_, POLLIN, 0};
    char said = 0;
    if (poll(&answered, 1, 10'000) <= 0 || read(done_, &said, 1) != 1)
        ADD_FAILURE() << "the shell stand-in did not act on '" << command << "'";
}

void ShellJob::foreground() {
    tell('f');
}

void ShellJob::background() {
    tell('b');
}

}  // namespace testsupport
