#pragma once
// How the render benches time their work: the CPU this process has used, and where they keep
// a checksum of what the bare core made, so that the optimiser cannot leave out a render
// whose samples nothing else reads.
#include <cstdint>
#include <ctime>

inline volatile int64_t g_checksum = 0;

inline double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
