#pragma once
// Loads that make a machine as busy as a desktop can be, for as long as they live: every core
// spinning, every core taken from ordinary threads now and then, or the disk and memory churned.
#include "testsupport/temp_dir.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

namespace testsupport {

// Processes that each run in a session (and so a process group) of their own, as a desktop's
// other busy programs do, so that each is a scheduling group of its own and not charged to the
// test's. Each dies with the test, and is killed with all it started when this goes.
class SessionProcesses {
public:
    SessionProcesses() = default;
    ~SessionProcesses() {
        for (const pid_t process : processes_) {
            kill(-process, SIGKILL);
            kill(process, SIGKILL);  // one that has not yet made its session has no group
            waitpid(process, nullptr, 0);
        }
    }
    SessionProcesses(const SessionProcesses&) = delete;
    SessionProcesses& operator=(const SessionProcesses&) = delete;

    // Forks a process that runs body, which does not return.
    template <typename Body> void start(Body body) {
        const pid_t parent = getpid();
        const pid_t process = fork();
        if (process == 0) {
            setsid();
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(0);  // the test had gone already
            body();
            _exit(0);
        }
        if (process > 0)
            processes_.push_back(process);
    }

    // All count were started and every one still runs.
    bool allRunning(size_t count) const {
        for (const pid_t process : processes_) {
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(process), &info, WEXITED | WNOHANG | WNOWAIT) !=
                    0 ||
                info.si_pid == process)
                return false;
        }
        return count > 0 && processes_.size() == count;
    }

private:
    std::vector<pid_t> processes_;
};

// One busy loop per core this test may run on, each at the player's own priority (nice 0) and
// in a session of its own, so that each is a scheduling group as large as the player's: as
// a desktop's other busy programs are.
class BusyCores {
public:
    BusyCores() {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        cores_ = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
        for (size_t core = 0; core < cores_; ++core) {
            loops_.start([] {
                volatile unsigned spin = 0;
                for (;;)
                    spin = spin + 1;
            });
        }
    }

    // Every loop is still spinning.
    bool spinning() const { return loops_.allRunning(cores_); }

private:
    size_t cores_ = 0;
    SessionProcesses loops_;
};

// Every core taken from every ordinary thread at once for hold, once every period: as a
// virtual machine's host that runs another guest on the cores, or a real-time program, does
// to a desktop's nice-0 threads (held off their cores for up to about 100 ms). Each core has
// a process of its own bound to it, at the least real-time priority (so a sound server's
// real-time threads still run), that spins for the hold and sleeps for the rest of the period;
// all of them on the same clock's ticks, so that no ordinary thread finds a free core to move
// to. Real-time priority needs the right to it (root).
class HeldOffCores {
public:
    HeldOffCores(std::chrono::milliseconds hold, std::chrono::milliseconds period) {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        if (sched_getaffinity(0, sizeof cores, &cores) != 0)
            return;
        int told[2];
        if (pipe(told) != 0)
            return;
        const timespec first = periodStart(period);
        for (int core = 0; core < CPU_SETSIZE; ++core) {
            if (!CPU_ISSET(core, &cores))
                continue;
            ++cores_;
            holders_.start([&] {
                close(told[0]);
                if (!takeCore(core)) {
                    _exit(1);
                }
                [[maybe_unused]] const ssize_t said = write(told[1], "!", 1);
                close(told[1]);
                holdEvery(first, hold, period);
            });
        }
        close(told[1]);
        char ready = 0;
        while (read(told[0], &ready, 1) == 1)
            ++ready_;
        close(told[0]);
    }

    // Every core has its holder, at real-time priority, and every one still runs.
    bool holding() const { return ready_ == cores_ && holders_.allRunning(cores_); }

private:
    // The first hold begins a period from now.
    static timespec periodStart(std::chrono::milliseconds period) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return later(now, std::chrono::nanoseconds(period).count());
    }
    static timespec later(timespec at, long long nanoseconds) {
        const long long total = at.tv_nsec + nanoseconds;
        at.tv_sec += static_cast<time_t>(total / 1000000000);
        at.tv_nsec = static_cast<long>(total % 1000000000);
        return at;
    }
    static bool before(const timespec& a, const timespec& b) {
        return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
    }
    static bool takeCore(int core) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        const sched_param lowest{sched_get_priority_min(SCHED_FIFO)};
        return sched_setaffinity(0, sizeof one, &one) == 0 &&
               sched_setscheduler(0, SCHED_FIFO, &lowest) == 0;
    }
    [[noreturn]] static void holdEvery(timespec start, std::chrono::milliseconds hold,
                                       std::chrono::milliseconds period) {
        for (;;) {
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &start, nullptr) != 0) {
            }
            const timespec until = later(start, std::chrono::nanoseconds(hold).count());
            for (timespec now = start; before(now, until);)
                clock_gettime(CLOCK_MONOTONIC, &now);
            start = later(start, std::chrono::nanoseconds(period).count());
        }
    }

    size_t cores_ = 0;
    size_t ready_ = 0;
    SessionProcesses holders_;
};

// A disk and memory load: a file of 256 MB written through to the disk, read back and
// removed, over and over; and buffers of 256 MB filled and dropped, over and over. Each of
// the two is a shell in a session of its own, as a desktop's backup or build is, so that it
// is a scheduling group of its own and not charged to the test's (where the server and the
// player run). The dd or cat a shell was running when the test died ends within seconds.
class DiskAndMemoryLoad {
public:
    explicit DiskAndMemoryLoad(const TempDir& dir) {
        const std::string file = dir.file("load.bin");
        start("while :; do dd if=/dev/zero of=" + file +
              " bs=1M count=256 conv=fsync status=none; cat " + file + " > /dev/null; rm -f " +
              file + "; done");
        start("while :; do dd if=/dev/zero of=/dev/null bs=256M count=4 status=none; done");
    }

    // Both loads still run.
    bool running() const { return loads_.allRunning(2); }

private:
    void start(const std::string& command) {
        loads_.start([&] {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        });
    }

    SessionProcesses loads_;
};

}  // namespace testsupport
