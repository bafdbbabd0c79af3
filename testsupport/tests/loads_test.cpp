// The loads' processes: each in a session of its own, seen to run while they do, and gone
// with all they started once the load goes.
#include "testsupport/loads.h"

#include "testsupport/forked_child.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace testsupport {
namespace {

// Each process tells the test its session and the pid of a child it started, then sleeps.
TEST(SessionProcesses, EachLeadsASessionAndGoesWithWhatItStarted) {
    int told[2];
    ASSERT_EQ(pipe(told), 0);
    pid_t grandchildren[2] = {-1, -1};
    {
        SessionProcesses processes;
        for (int i = 0; i < 2; ++i) {
            processes.start([&] {
                const pid_t grandchild = fork();
                if (grandchild == 0) {
                    for (;;)
                        pause();
                }
                const pid_t said[2] = {getsid(0) == getpid() ? getpid() : -1, grandchild};
                [[maybe_unused]] const ssize_t written = write(told[1], said, sizeof said);
                for (;;)
                    pause();
            });
        }
        for (pid_t& grandchild : grandchildren) {
            pid_t said[2] = {};
            ASSERT_EQ(read(told[0], said, sizeof said), static_cast<ssize_t>(sizeof said));
            EXPECT_GT(said[0], 0) << "not the leader of a session of its own";
            grandchild = said[1];
            ASSERT_GT(grandchild, 0);
        }
        EXPECT_TRUE(processes.allRunning(2));
        EXPECT_FALSE(processes.allRunning(3)) << "counted a process never started";
    }
    close(told[0]);
    close(told[1]);
    for (const pid_t grandchild : grandchildren) {
        if (!waitUntilEnded(grandchild)) {
            ADD_FAILURE() << "a process it started outlived the load";
            kill(grandchild, SIGKILL);  // and must not outlive the test
        }
    }
}

// Killed as soon as started, before a process can have made its session.
TEST(SessionProcesses, GoAtOnceEvenWhenTheyHaveJustStarted) {
    const int status = inChild([] {
        alarm(10);  // a wait for a process that lives on ends in SIGALRM, failing the test
        for (int i = 0; i < 20; ++i) {
            SessionProcesses processes;
            processes.start([] {
                for (;;)
                    pause();
            });
        }
        return 0;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(SessionProcesses, OneThatEndsIsNotRunning) {
    SessionProcesses processes;
    processes.start([] {
        for (;;)
            pause();
    });
    processes.start([] { _exit(0); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (processes.allRunning(2) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(processes.allRunning(2)) << "an ended process still counts as running";
}

// Both loads start and run; their ends are the sessions' own, tested above.
TEST(Loads, BusyCoresSpinAndTheDiskAndMemoryLoadRuns) {
    const BusyCores busy;
    EXPECT_TRUE(busy.spinning());
    const TempDir dir("loads_test");
    const DiskAndMemoryLoad load(dir);
    EXPECT_TRUE(load.running());
}

}  // namespace
}  // namespace testsupport
