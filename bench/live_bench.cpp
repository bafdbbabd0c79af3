// The live path's cost, wake-ups and stop latency: 20 s of three FM voices plus the speaker
// played in 18 ms passes through the live machine (SDL's dummy driver unless SDL_AUDIODRIVER
// says otherwise), beside the CPU the bare software PC needs to render the same 20 s flat
// out; then how soon a key or a stop signal silences playback. Prints figures; asserts
// nothing.
#include "bench/paced_write.h"
#include "host/live_machine.h"
#include "machine/software_pc.h"
#include "platform/machine.h"
#include "platform/pc_hardware.h"
#include "testsupport/pseudo_terminal.h"
#include "tunefile/tunefile.h"

#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using machine::Nanoseconds;
using WallClock = std::chrono::steady_clock;

constexpr int kPassMs = kPlayerTickLength_ms;
constexpr int kSeconds = 20;
constexpr int kPasses = kSeconds * 1000 / kPassMs;
constexpr int kPassesPerNote = 8;  // a new chord and speaker note every 144 ms
constexpr int kBlock = 4;
constexpr int kStopRounds = 8;

// Goals the live path is held to.
constexpr double kMostCpuAboveBare = 1.25;
constexpr double kMostWakeUpsPerSecond = 60;
constexpr double kLongestStopHeardMs = 30;

template <class Machine> void setUpVoices(Machine& pc) {
    for (int channel = 0; channel < 3; ++channel) {
        const uint8_t cell = static_cast<uint8_t>(channel);
        writePacedRegister(pc, 0x20 + cell, 0x21);
        writePacedRegister(pc, 0x23 + cell, 0x21);
        writePacedRegister(pc, 0x40 + cell, 0x1A);
        writePacedRegister(pc, 0x43 + cell, 0x04);
        writePacedRegister(pc, 0x60 + cell, 0xF4);
        writePacedRegister(pc, 0x63 + cell, 0xF2);
        writePacedRegister(pc, 0x80 + cell, 0x55);
        writePacedRegister(pc, 0x83 + cell, 0x34);
        writePacedRegister(pc, 0xC0 + channel, 0x06);
    }
}

// Every few passes all three channels are struck anew and the speaker moves on, as a
// busy tune would do.
template <class Machine> void playPass(Machine& pc, int pass) {
    if (pass % kPassesPerNote != 0)
        return;
    const int step = pass / kPassesPerNote;
    for (int channel = 0; channel < 3; ++channel) {
        const int fnum = 345 + ((step * 7 + channel * 90) % 400);
        writePacedRegister(pc, 0xB0 + channel, 0x00);
        writePacedRegister(pc, 0xA0 + channel, static_cast<uint8_t>(fnum & 0xFF));
        writePacedRegister(pc, 0xB0 + channel,
                           static_cast<uint8_t>(0x20 | (kBlock << 2) | (fnum >> 8)));
    }
    const double speaker_hz = 220.0 * std::pow(2.0, (step % 24) / 12.0);
    pc.speakerOff();
    pc.speakerOn(static_cast<uint16_t>(platform::kPitClockHz / speaker_hz));
}

// Linux sums RUSAGE_SELF over all threads of the process, SDL's audio thread and the sound
// server's client thread included, and over threads that have already ended.
struct ProcessUsage {
    double cpu_seconds = 0;
    long voluntary_switches = 0;    // the thread went to sleep: one wake-up each
    long involuntary_switches = 0;  // preempted while running
};

double cpuSecondsOf(const rusage& usage) {
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

ProcessUsage processUsage() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {cpuSecondsOf(usage), usage.ru_nvcsw, usage.ru_nivcsw};
}

double mainThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return cpuSecondsOf(usage);
}

// Context switches of each live thread, from /proc/self/task/*/status: a cross-check of
// RUSAGE_SELF, and who wakes how often.
struct ThreadSwitches {
    int tid = 0;
    std::string name;
    long switches = 0;
};

std::vector<ThreadSwitches> threadSwitches() {
    std::vector<ThreadSwitches> threads;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return threads;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        ThreadSwitches thread{std::atoi(entry->d_name), "", 0};
        std::getline(std::ifstream(task + "/comm"), thread.name);
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.find("ctxt_switches:") != std::string::npos)
                thread.switches += std::atol(line.substr(line.find(':') + 1).c_str());
        }
        threads.push_back(thread);
    }
    closedir(tasks);
    // The main thread first (its id is the process's), then by age.
    const int main_tid = getpid();
    std::sort(threads.begin(), threads.end(),
              [main_tid](const ThreadSwitches& a, const ThreadSwitches& b) {
                  return (a.tid == main_tid) != (b.tid == main_tid) ? a.tid == main_tid
                                                                    : a.tid < b.tid;
              });
    return threads;
}

double secondsSince(WallClock::time_point start) {
    return std::chrono::duration<double>(WallClock::now() - start).count();
}

Nanoseconds monotonicNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(WallClock::now().time_since_epoch())
        .count();
}

class DiscardingSink final : public machine::AudioSink {
public:
    void writeSamples(const int16_t*, size_t count) override { samples_ += count; }
    size_t samples_ = 0;
};

// CPU seconds the software PC alone needs for the whole tune; with sleep_ms each pass is
// followed by a plain sleep of that length, which shows what waking up with cold caches
// costs by itself, without SDL or the live machine.
double bareCpuSeconds(int sleep_ms = 0) {
    DiscardingSink sink;
    machine::SoftwarePc pc(&sink);
    const double start = processUsage().cpu_seconds;
    setUpVoices(pc);
    for (int pass = 0; pass < kPasses; ++pass) {
        playPass(pc, pass);
        pc.advance(kPassMs * Nanoseconds{1'000'000});
        if (sleep_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
    }
    return processUsage().cpu_seconds - start;
}

struct LiveFigures {
    double cpu_seconds = 0;
    double main_thread_cpu_seconds = 0;
    double wall_seconds = 0;
    long voluntary_switches = 0;
    long involuntary_switches = 0;
    std::vector<ThreadSwitches> switches_per_thread;  // threads alive through the run, main first
    double lead_max_ms = 0;                           // queue + device buffer, before a pass
    double lowest_queue_ms = 1e9;  // before a pass, once playing; 0 would mean the device ran dry
    double device_buffer_ms = 0;
};

bool liveRun(LiveFigures& figures) {
    std::string reason;
    auto live = host::openLiveMachine(reason);
    if (!live) {
        std::printf("live machine: %s\n", reason.c_str());
        return false;
    }
    const std::vector<ThreadSwitches> threads_before = threadSwitches();
    const ProcessUsage before = processUsage();
    const double main_thread_before = mainThreadCpuSeconds();
    const auto wall_start = WallClock::now();
    setUpVoices(*live);
    std::vector<double> latencies_ms;
    latencies_ms.reserve(kPasses);
    for (int pass = 0; pass < kPasses && !live->keyWaiting(); ++pass) {
        latencies_ms.push_back(live->outputLatency() / 1e6);
        playPass(*live, pass);
        live->delayMs(kPassMs);
    }
    // The natural end, as play handles it.
    live->drain();
    const ProcessUsage after = processUsage();
    figures.main_thread_cpu_seconds = mainThreadCpuSeconds() - main_thread_before;
    figures.wall_seconds = secondsSince(wall_start);
    for (const ThreadSwitches& thread : threadSwitches()) {
        for (const ThreadSwitches& earlier : threads_before)
            if (earlier.tid == thread.tid)
                figures.switches_per_thread.push_back(
                    {thread.tid, thread.name, thread.switches - earlier.switches});
    }
    figures.cpu_seconds = after.cpu_seconds - before.cpu_seconds;
    figures.voluntary_switches = after.voluntary_switches - before.voluntary_switches;
    figures.involuntary_switches = after.involuntary_switches - before.involuntary_switches;
    // With the queue empty only the device buffer is left.
    figures.device_buffer_ms = live->outputLatency() / 1e6;
    // The first passes pre-fill the queue from empty; the device starts after them.
    const size_t prefill_passes = 20;
    for (size_t pass = 0; pass < latencies_ms.size(); ++pass) {
        figures.lead_max_ms = std::max(figures.lead_max_ms, latencies_ms[pass]);
        if (pass >= prefill_passes)
            figures.lowest_queue_ms =
                std::min(figures.lowest_queue_ms, latencies_ms[pass] - figures.device_buffer_ms);
    }
    return true;
}

// Plays passes until a key or a stop signal shows, then stops as play does; returns the
// moment the queue was dropped and the device paused (SDL hands it nothing after that).
Nanoseconds playUntilStopped(host::LiveMachine& live) {
    setUpVoices(live);
    for (int pass = 0; pass < kPasses && !live.keyWaiting(); ++pass) {
        playPass(live, pass);
        live.delayMs(kPassMs);
    }
    live.stopNow();
    return monotonicNow();
}

std::chrono::milliseconds randomMoment(std::mt19937& random) {
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(300, 900)(random));
}

struct StopFigures {
    double longest_ms = 0;
    double sum_ms = 0;
    int rounds = 0;
    void add(Nanoseconds stop_asked, Nanoseconds silenced) {
        const double ms = (silenced - stop_asked) / 1e6;
        longest_ms = std::max(longest_ms, ms);
        sum_ms += ms;
        ++rounds;
    }
};

// Ctrl-C: SIGINT at a random moment of playback.
bool signalStops(StopFigures& figures) {
    std::mt19937 random(7);
    for (int round = 0; round < kStopRounds; ++round) {
        std::string reason;
        auto live = host::openLiveMachine(reason);
        if (!live)
            return false;
        std::atomic<Nanoseconds> sent{0};
        std::thread sender([&] {
            std::this_thread::sleep_for(randomMoment(random));
            sent = monotonicNow();
            kill(getpid(), SIGINT);
        });
        const Nanoseconds silenced = playUntilStopped(*live);
        sender.join();
        figures.add(sent, silenced);
    }
    return true;
}

// A key: a child in a session of its own plays with a pseudo-terminal as its controlling
// terminal and standard input, so that keys count; the parent types one at a random moment
// of each round. The child reports through a pipe when it plays and when it fell silent. It is
// forked before this process opens any audio device: the sound server's client library does not
// survive a fork.
bool keyStops(StopFigures& figures) {
    testsupport::Pty pty;
    int report[2];
    if (pty.master < 0 || pipe(report) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        if (setsid() < 0 || ioctl(pty.slave, TIOCSCTTY, 0) != 0 ||
            dup2(pty.slave, STDIN_FILENO) < 0)
            _exit(1);
        for (int round = 0; round < kStopRounds; ++round) {
            std::string reason;
            auto live = host::openLiveMachine(reason);
            if (!live) {
                std::fprintf(stderr, "live machine: %s\n", reason.c_str());
                _exit(1);
            }
            const Nanoseconds playing = monotonicNow();
            if (write(report[1], &playing, sizeof playing) != sizeof playing)
                _exit(1);
            const Nanoseconds silenced = playUntilStopped(*live);
            if (write(report[1], &silenced, sizeof silenced) != sizeof silenced)
                _exit(1);
        }
        _exit(0);
    }
    close(report[1]);
    std::mt19937 random(11);
    bool complete = true;
    for (int round = 0; round < kStopRounds && complete; ++round) {
        Nanoseconds playing = 0;
        complete = read(report[0], &playing, sizeof playing) == sizeof playing;
        std::this_thread::sleep_for(randomMoment(random));
        const Nanoseconds typed = monotonicNow();
        complete = complete && write(pty.master, "q", 1) == 1;
        Nanoseconds silenced = 0;
        complete = complete && read(report[0], &silenced, sizeof silenced) == sizeof silenced;
        if (complete)
            figures.add(typed, silenced);
    }
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return complete && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void printStops(const char* what, const StopFigures& figures, double device_buffer_ms) {
    if (figures.rounds == 0) {
        std::printf("%s: not measured\n", what);
        return;
    }
    std::printf("%s to silence handed to the device: longest %.1f ms, mean %.1f ms over %d; "
                "heard stop within %.1f ms with the device buffer (goal <= %.0f ms)\n",
                what, figures.longest_ms, figures.sum_ms / figures.rounds, figures.rounds,
                figures.longest_ms + device_buffer_ms, kLongestStopHeardMs);
}

}  // namespace

int main() {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    std::printf("live bench: %d s of 3 FM voices + speaker in %d ms passes, driver %s\n", kSeconds,
                kPassMs, std::getenv("SDL_AUDIODRIVER"));

    StopFigures by_key;
    const bool key_stops_measured = keyStops(by_key);

    // Flat out before and after the live run, so a drifting load hits both alike.
    const double bare_before = bareCpuSeconds();
    LiveFigures live;
    if (!liveRun(live))
        return 1;
    const double bare_cpu = (bare_before + bareCpuSeconds()) / 2;
    std::printf("bare software PC, flat out: %.3f CPU s for %d s of audio\n", bare_cpu, kSeconds);
    std::printf("live playback:              %.3f CPU s (all threads) over %.2f s wall = %.2f%% "
                "of one core\n",
                live.cpu_seconds, live.wall_seconds, 100.0 * live.cpu_seconds / live.wall_seconds);
    std::printf("  of which the playing thread %.3f s, the others (SDL's) %.3f s\n",
                live.main_thread_cpu_seconds, live.cpu_seconds - live.main_thread_cpu_seconds);
    std::printf("live / bare CPU:            %.2f (goal <= %.2f)\n",
                bare_cpu > 0 ? live.cpu_seconds / bare_cpu : 0.0, kMostCpuAboveBare);
    std::printf("  for scale, bare paced by a plain %d ms sleep per pass: %.2f x flat out\n",
                kPassMs, bare_cpu > 0 ? bareCpuSeconds(kPassMs) / bare_cpu : 0.0);
    const long switches = live.voluntary_switches + live.involuntary_switches;
    std::printf("wake-ups, whole process (getrusage RUSAGE_SELF, all threads): %.1f/s "
                "(%.1f voluntary + %.1f involuntary; goal <= %.0f)\n",
                switches / live.wall_seconds, live.voluntary_switches / live.wall_seconds,
                live.involuntary_switches / live.wall_seconds, kMostWakeUpsPerSecond);
    std::printf("  per thread (/proc/self/task), main first:");
    for (const ThreadSwitches& thread : live.switches_per_thread)
        std::printf(" %s %.1f/s", thread.name.c_str(), thread.switches / live.wall_seconds);
    std::printf("\n");
    std::printf("lead (queue + device buffer before a pass): up to %.1f ms; device buffer "
                "%.1f ms; lowest queue while playing %.1f ms (0 would be an underrun)\n",
                live.lead_max_ms, live.device_buffer_ms, live.lowest_queue_ms);

    StopFigures by_signal;
    if (!signalStops(by_signal))
        std::printf("stop by signal: the live machine did not open\n");
    printStops("SIGINT", by_signal, live.device_buffer_ms);
    if (!key_stops_measured)
        std::printf("stop by key: the pseudo-terminal run failed\n");
    printStops("key", by_key, live.device_buffer_ms);
    return 0;
}
