#include "testsupport/pseudo_terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testsupport {

Pty::Pty() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        master = slave = -1;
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

int waitingBytes(int fd) {
    int count = -1;
    ioctl(fd, FIONREAD, &count);
    return count;
}

pid_t startOnTerminal(const Pty& pty, const std::string& program,
                      const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment) {
    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : args)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        ioctl(pty.slave, TIOCSCTTY, 0);
        dup2(pty.slave, STDIN_FILENO);
        dup2(pty.slave, STDOUT_FILENO);
        dup2(pty.slave, STDERR_FILENO);
        for (const std::string& entry : environment) {
            const size_t equals = entry.find('=');
            setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return child;
}

int waitDraining(pid_t program, const Pty& pty, std::chrono::seconds limit) {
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
            [[maybe_unused]] const ssize_t ignored = read(pty.master, sink, sizeof sink);
        }
    }
    return status;
}

}  // namespace testsupport
