// The chord demo run as a user runs it: on a terminal (a pseudo-terminal here) with SDL's
// dummy driver; what is checked is what the user sees afterwards.
#include "testsupport/pseudo_terminal.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>

namespace {

using std::chrono::steady_clock;

using testsupport::Pty;
using testsupport::waitForSingleKeyMode;
using testsupport::waitingBytes;

// Each case gets its own pseudo-terminal and its own run of the demo, so settings or input left
// over from one cannot affect the other.
TEST(ChordDemoOnATerminal, AKeyOrCtrlCStopsItAndLeavesTheTerminalAsItWas) {
    struct Case {
        const char* name;
        const char* typed;
        int exit_status;    // when it exits
        int killed_by = 0;  // when it dies by a signal instead
    };
    // Byte 3 is what a terminal sends for Ctrl-C. That case expects death by SIGINT, so its exit
    // status of -1 is not looked at.
    const Case cases[] = {
        {"a key", "q", 0},
        {"Ctrl-C", "\x03", -1, SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        ASSERT_GE(pty.slave, 0);
        const pid_t demo =
            testsupport::startOnTerminal(pty, CHORD_DEMO_PATH, {}, {"SDL_AUDIODRIVER=dummy"});
        // Typing has to wait for single-key mode: before it, the terminal would hold a lone q back
        // until a newline came.
        ASSERT_TRUE(waitForSingleKeyMode(pty.slave)) << "the demo never took the terminal";
        const auto typed_at = steady_clock::now();
        ASSERT_EQ(write(pty.master, c.typed, 1), 1);
        const int status = testsupport::waitDraining(demo, pty, std::chrono::seconds(10));
        ASSERT_NE(status, -1) << "did not end";
        if (c.killed_by != 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.killed_by)
                << "wait status " << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_status)
                << "wait status " << status;
        }
        // The limit is below the two seconds of a full performance, so a demo that ignored the key
        // and played on would fail here.
        EXPECT_LT(std::chrono::duration<double>(steady_clock::now() - typed_at).count(), 1.5)
            << "did not stop promptly";
        EXPECT_EQ(pty.changedSettings(), "") << "terminal left changed";
        // Input that stays unread in the terminal's queue goes to whichever program reads next.
        EXPECT_EQ(waitingBytes(pty.slave), 0) << "the keystroke would reach the shell";
    }
}

// Runs the demo with standard input from /dev/null and standard error caught.
testsupport::ProgramOutput runDemo(const char* audio_driver) {
    const testsupport::TempDir dir("chord_demo");
    testsupport::SpawnOptions options;
    options.environment = {std::string("SDL_AUDIODRIVER=") + audio_driver};
    return testsupport::runWithOutputIn(dir, CHORD_DEMO_PATH, {}, options);
}

TEST(ChordDemoWithoutATerminal, PlaysToTheEndAndExitsCleanly) {
    const testsupport::ProgramOutput run = runDemo("dummy");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    // The lower bound shows that the dummy driver still takes up playing time; the upper one only
    // catches a hang or a crawl.
    EXPECT_GT(run.seconds, 1.5) << "the two seconds were not played";
    EXPECT_LT(run.seconds, 10.0);
}

TEST(ChordDemoWithoutAudio, SaysWhyInOneLineAndExits1) {
    const testsupport::ProgramOutput run = runDemo("no-such-driver");
    EXPECT_EQ(run.exit_status, 1);
    // rfind from position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(run.err.rfind("chord_demo: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

}  // namespace
