// The chord demo run as a user runs it: on a terminal (a pseudo-terminal here) with SDL's
// dummy driver; what is checked is what the user sees afterwards.
#include "testsupport/pseudo_terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using std::chrono::steady_clock;

using testsupport::Pty;
using testsupport::settingsDifferences;
using testsupport::settingsOf;
using testsupport::waitingBytes;

// Starts the demo with the pty as its controlling terminal and standard streams.
pid_t startDemo(const Pty& pty) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        ioctl(pty.slave, TIOCSCTTY, 0);
        dup2(pty.slave, STDIN_FILENO);
        dup2(pty.slave, STDOUT_FILENO);
        dup2(pty.slave, STDERR_FILENO);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl(CHORD_DEMO_PATH, "chord_demo", static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

bool waitForSingleKeyMode(int slave) {
    const auto deadline = steady_clock::now() + std::chrono::seconds(3);
    while ((settingsOf(slave).c_lflag & ICANON) != 0) {
        if (steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits for the child, draining what it prints so it never blocks on a full pty.
int exitStatusOf(pid_t child, int master) {
    int status = 0;
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        pollfd readable{master, POLLIN, 0};
        if (poll(&readable, 1, 10) > 0) {
            char sink[256];
            [[maybe_unused]] const ssize_t ignored = read(master, sink, sizeof sink);
        }
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : -1;
}

TEST(ChordDemoOnATerminal, AKeyOrCtrlCStopsItAndLeavesTheTerminalAsItWas) {
    struct Case {
        const char* name;
        const char* typed;
        int exit_status;  // 1000 + the signal for a death by it
    };
    const Case cases[] = {
        {"a key", "q", 0},
        {"Ctrl-C", "\x03", 1000 + SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        ASSERT_GE(pty.slave, 0);
        const termios before = settingsOf(pty.slave);
        const pid_t demo = startDemo(pty);
        ASSERT_TRUE(waitForSingleKeyMode(pty.slave)) << "the demo never took the terminal";
        const auto typed_at = steady_clock::now();
        ASSERT_EQ(write(pty.master, c.typed, 1), 1);
        EXPECT_EQ(exitStatusOf(demo, pty.master), c.exit_status);
        EXPECT_LT(std::chrono::duration<double>(steady_clock::now() - typed_at).count(), 1.5)
            << "did not stop promptly";
        EXPECT_EQ(settingsDifferences(before, settingsOf(pty.slave)), "")
            << "terminal left changed";
        EXPECT_EQ(waitingBytes(pty.slave), 0) << "the keystroke would reach the shell";
    }
}

struct DemoRun {
    int exit_status = -1;
    std::string stderr_text;
    double seconds = 0;
};

// Runs the demo with standard input from /dev/null and standard error caught.
DemoRun runDemo(const char* audio_driver) {
    DemoRun run;
    int caught[2];
    if (pipe(caught) != 0)
        return run;
    std::fflush(nullptr);
    const auto start = steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        close(caught[0]);
        if (!freopen("/dev/null", "r", stdin))
            _exit(126);
        dup2(caught[1], STDERR_FILENO);
        setenv("SDL_AUDIODRIVER", audio_driver, 1);
        execl(CHORD_DEMO_PATH, "chord_demo", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(caught[1]);
    char buffer[512];
    ssize_t n;
    while ((n = read(caught[0], buffer, sizeof buffer)) > 0)
        run.stderr_text.append(buffer, n);
    close(caught[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.seconds = std::chrono::duration<double>(steady_clock::now() - start).count();
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(ChordDemoWithoutATerminal, PlaysToTheEndAndExitsCleanly) {
    const DemoRun run = runDemo("dummy");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.stderr_text, "");
    EXPECT_GT(run.seconds, 1.5) << "the two seconds were not played";
    EXPECT_LT(run.seconds, 10.0);
}

TEST(ChordDemoWithoutAudio, SaysWhyInOneLineAndExits1) {
    const DemoRun run = runDemo("no-such-driver");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.stderr_text.rfind("chord_demo: ", 0), 0u) << run.stderr_text;
    EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), 1)
        << run.stderr_text;
}

}  // namespace
