// The loads' processes: each in a session of its own, seen to run while they do, and gone
// with all they started once the load goes.
#include "testsupport/loads.h"

#include "testsupport/forked_child.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// While held, a thread at nice 0 is kept off its core: the longest time between two looks at
// the clock in a busy loop of it is about the hold. The test keeps to one core of its own, so
// that only that one is held (other tests may be running on the rest).
TEST(Loads, HeldOffCoresKeepAnOrdinaryThreadOffItsCoreForTheHold) {
    using namespace std::chrono;
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    for (int core = 0; core < CPU_SETSIZE && CPU_COUNT(&one) == 0; ++core)
        if (CPU_ISSET(core, &all))
            CPU_SET(core, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    auto longest = steady_clock::duration::zero();
    bool holding = false;
    {
        const HeldOffCores held(milliseconds(60), milliseconds(250));
        holding = held.holding();
        const auto end = steady_clock::now() + seconds(1);
        for (auto last = steady_clock::now(); holding && last < end;) {
            const auto now = steady_clock::now();
            longest = std::max(longest, now - last);
            last = now;
        }
        holding = holding && held.holding();
    }
    sched_setaffinity(0, sizeof all, &all);
    if (!holding)
        GTEST_SKIP() << "real-time priority is not allowed here (it needs root)";
    EXPECT_GE(longest, milliseconds(50)) << "never held off for the hold";
    EXPECT_LT(longest, milliseconds(240)) << "held off for longer than a period";
}

}  // namespace
}  // namespace testsupport
