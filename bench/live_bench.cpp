// The live path's cost and latency: 20 s of three FM voices plus the speaker played in
// 18 ms passes through the live machine (SDL's dummy driver unless SDL_AUDIODRIVER says
// otherwise), beside the CPU the bare software PC needs to render the same 20 s with no
// pacing. Prints figures; asserts nothing.
#include "bench/paced_write.h"
#include "host/live_machine.h"
#include "machine/software_pc.h"
#include "platform/machine.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using machine::Nanoseconds;

constexpr int kPassMs = 18;
constexpr int kSeconds = 20;
constexpr int kPasses = kSeconds * 1000 / kPassMs;
constexpr int kPassesPerNote = 8;  // a new chord and speaker note every 144 ms
constexpr int kBlock = 4;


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
        writePacedRegister(pc, 0xB0 + channel, static_cast<uint8_t>(0x20 | (kBlock << 2) | (fnum >> 8)));
    }
    const double speaker_hz = 220.0 * std::pow(2.0, (step % 24) / 12.0);
    pc.speakerOff();
    pc.speakerOn(static_cast<uint16_t>(1193181 / speaker_hz));
}

// who: RUSAGE_SELF for the whole process (SDL's audio thread too), RUSAGE_THREAD for ours.
double cpuSeconds(int who = RUSAGE_SELF) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class DiscardingSink final : public machine::AudioSink {
public:
    void writeSamples(const int16_t*, size_t count) override { samples_ += count; }
    size_t samples_ = 0;
};

// CPU seconds the software PC alone needs for the whole tune; with sleep_between_passes
// each pass is followed by a plain sleep of its length, which shows what waking up with
// cold caches costs by itself, without SDL or the live machine.
double bareCpuSeconds(bool sleep_between_passes) {
    DiscardingSink sink;
    machine::SoftwarePc pc(&sink);
    const double start = cpuSeconds();
    setUpVoices(pc);
    for (int pass = 0; pass < kPasses; ++pass) {
        playPass(pc, pass);
        pc.advance(kPassMs * Nanoseconds{1'000'000});
        if (sleep_between_passes)
            std::this_thread::sleep_for(std::chrono::milliseconds(kPassMs));
    }
    return cpuSeconds() - start;
}

struct LiveFigures {
    double cpu_seconds = 0;
    double main_thread_cpu_seconds = 0;
    double wall_seconds = 0;
    double max_latency_ms = 0;
    double mean_latency_ms = 0;
    double lowest_queue_ms = 1e9;  // before a pass; 0 would mean the device ran dry
};

bool liveRun(LiveFigures& figures) {
    std::string reason;
    auto live = host::openLiveMachine(reason);
    if (!live) {
        std::printf("live machine: %s\n", reason.c_str());
        return false;
    }
    const double cpu_start = cpuSeconds();
    const double main_thread_start = cpuSeconds(RUSAGE_THREAD);
    const double wall_start = wallSeconds();
    setUpVoices(*live);
    double latency_sum_ms = 0;
    int latency_samples = 0;
    std::vector<double> latencies_ms;
    latencies_ms.reserve(kPasses);
    for (int pass = 0; pass < kPasses && !live->keyWaiting(); ++pass) {
        latencies_ms.push_back(live->outputLatency() / 1e6);
        if (pass % kPassesPerNote == 0) {
            const double latency_ms = latencies_ms.back();
            figures.max_latency_ms = std::max(figures.max_latency_ms, latency_ms);
            latency_sum_ms += latency_ms;
            ++latency_samples;
        }
        playPass(*live, pass);
        live->delayMs(kPassMs);
    }
    live->drain();
    // With the queue empty only the device buffer is left.
    const double device_buffer_ms = live->outputLatency() / 1e6;
    // The first passes pre-fill the queue from empty; the device starts after them.
    constexpr size_t kPrefillPasses = 2;
    for (size_t pass = kPrefillPasses; pass < latencies_ms.size(); ++pass)
        figures.lowest_queue_ms =
            std::min(figures.lowest_queue_ms, latencies_ms[pass] - device_buffer_ms);
    figures.cpu_seconds = cpuSeconds() - cpu_start;
    figures.main_thread_cpu_seconds = cpuSeconds(RUSAGE_THREAD) - main_thread_start;
    figures.wall_seconds = wallSeconds() - wall_start;
    figures.mean_latency_ms = latency_samples ? latency_sum_ms / latency_samples : 0;
    return true;
}

}  // namespace

int main() {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    std::printf("live bench: %d s of 3 FM voices + speaker in %d ms passes, driver %s\n", kSeconds,
                kPassMs, std::getenv("SDL_AUDIODRIVER"));

    const double bare_cpu = bareCpuSeconds(false);
    const double bare_share = 100.0 * bare_cpu / kSeconds;
    std::printf("bare software PC: %.3f CPU s for %d s = %.2f%% of one core\n", bare_cpu, kSeconds,
                bare_share);
    const double slept_cpu = bareCpuSeconds(true);
    std::printf("  the same with a plain sleep after each pass: %.2f%% of one core\n",
                100.0 * slept_cpu / kSeconds);

    LiveFigures live;
    if (!liveRun(live))
        return 1;
    const double live_share = 100.0 * live.cpu_seconds / live.wall_seconds;
    std::printf("live playback:    %.3f CPU s over %.2f s wall = %.2f%% of one core "
                "(goal < 5%%)\n",
                live.cpu_seconds, live.wall_seconds, live_share);
    std::printf("  of which the playing thread %.2f%%, SDL's audio thread %.2f%%\n",
                100.0 * live.main_thread_cpu_seconds / live.wall_seconds,
                100.0 * (live.cpu_seconds - live.main_thread_cpu_seconds) / live.wall_seconds);
    std::printf("live above bare:  %+.1f%% (goal at most +15%%)\n",
                bare_share > 0 ? 100.0 * (live_share / bare_share - 1.0) : 0.0);
    std::printf("lowest queue before a pass: %.1f ms (0 would be an underrun)\n",
                live.lowest_queue_ms);
    std::printf("write-to-sound latency: max %.1f ms, mean %.1f ms (goal <= 60 ms)\n",
                live.max_latency_ms, live.mean_latency_ms);
    return 0;
}
