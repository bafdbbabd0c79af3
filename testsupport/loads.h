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
#include <string>
#include <vector>

namespace testsupport {

// One busy loop per core this test may run on, each at the player's own priority (nice 0) and
// in a session of its own, so that each is a scheduling group as large as the player's: as
// a desktop's other busy programs are. All of them are killed at the end.
class BusyCores {
public:
    BusyCores() {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        const int count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
        const pid_t parent = getpid();
        for (int core = 0; core < count; ++core) {
            const pid_t loop = fork();
            if (loop == 0) {
                setsid();
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent)
                    _exit(0);
                volatile unsigned spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (loop > 0)
                loops_.push_back(loop);
        }
    }
    ~BusyCores() {
        for (const pid_t loop : loops_) {
            kill(loop, SIGKILL);
            waitpid(loop, nullptr, 0);
        }
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

    // Every loop is still spinning.
    bool spinning() const {
        for (const pid_t loop : loops_) {
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(loop), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                info.si_pid == loop)
                return false;
        }
        return !loops_.empty();
    }

private:
    std::vector<pid_t> loops_;
};

// A disk and memory load: a file of 256 MB written through to the disk, read back and
// removed, over and over; and buffers of 256 MB filled and dropped, over and over. Each of
// the two runs in a session of its own, as a desktop's backup or build does, so that it is
// a scheduling group of its own and not charged to the test's (where the server and the
// player run). Both are killed at the end, with what they started.
class DiskAndMemoryLoad {
public:
    explicit DiskAndMemoryLoad(const TempDir& dir) {
        const std::string file = dir.file("load.bin");
        start("while :; do dd if=/dev/zero of=" + file +
              " bs=1M count=256 conv=fsync status=none; cat " + file + " > /dev/null; rm -f " +
              file + "; done");
        start("while :; do dd if=/dev/zero of=/dev/null bs=256M count=4 status=none; done");
    }
    ~DiskAndMemoryLoad() {
        for (const pid_t load : loads_) {
            kill(-load, SIGKILL);
            waitpid(load, nullptr, 0);
        }
    }
    DiskAndMemoryLoad(const DiskAndMemoryLoad&) = delete;
    DiskAndMemoryLoad& operator=(const DiskAndMemoryLoad&) = delete;

    // Both loads still run.
    bool running() const {
        for (const pid_t load : loads_) {
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(load), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                info.si_pid == load)
                return false;
        }
        return loads_.size() == 2;
    }

private:
    // A shell running command in a session (and so a process group) of its own. The test's
    // death ends the shell; the dd or cat it was running ends within seconds.
    void start(const std::string& command) {
        const pid_t parent = getpid();
        const pid_t load = fork();
        if (load == 0) {
            setsid();
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(0);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (load > 0)
            loads_.push_back(load);
    }

    std::vector<pid_t> loads_;
};

}  // namespace testsupport
