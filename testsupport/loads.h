#pragma once
// Loads that make a machine as busy as a desktop can be, for as long as they live: every core
// spinning, or the disk and memory churned.
#include "testsupport/temp_dir.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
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
