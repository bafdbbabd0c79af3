// How fast the software PC renders: seconds of emulated audio per CPU second for three FM
// voices and the speaker through SoftwarePc, beside the bare FM core producing the same
// length at its own rate, so that the cost of everything around the core shows.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/cpu_seconds.h"
#include "bench/paced_write.h"
#include "machine/opl_core.h"
#include "machine/software_pc.h"
#include "tunefile/tunefile.h"

namespace {

// Times one fixed piece of music on a SoftwarePc, fed through its ports, and on an OplCore,
// written to directly. Both take their notes from loadVoices and playNotes, which receive the
// register write as a callable, so a given pass sends the same values by either route. Each bench
// function returns the CPU seconds of one run, fastestOf3 keeps the smallest and report turns it
// into a speed. The sink's count lets main compare the samples delivered with the length expected.
constexpr int kSeconds = 60;
constexpr machine::Nanoseconds kPass_ns = kPlayerTickLength_ms * 1'000'000;  // one tune tick
// The division drops a partial pass: 60 s over 18 ms is 3333.3, so 3333 passes run and cover
// 59.994 s. Lengths elsewhere are therefore worked out from kPasses * kPass_ns, not from kSeconds.
constexpr int kPasses = static_cast<int>(kSeconds * machine::kNanosecondsPerSecond / kPass_ns);

class CountingSink : public machine::AudioSink {
public:
    void writeSamples(const int16_t* samples, size_t count) override {
        for (size_t i = 0; i < count; ++i)
            checksum_ += samples[i];
        total_ += count;
    }
    int64_t total_ = 0;
    int64_t checksum_ = 0;
};

// The player's instrument on channels 0-2 (register, value; the cell offset is added).
constexpr uint8_t kInstrument[][2] = {{0x20, 0x21}, {0x23, 0x31}, {0x40, 0x4E}, {0x43, 0x00},
                                      {0x60, 0xF1}, {0x63, 0xF1}, {0x80, 0x11}, {0x83, 0x11},
                                      {0xE0, 0x00}, {0xE3, 0x00}};

// Adding ch to the register reaches the right cells only for channels 0 to 2, whose two cells lie
// at offsets ch and ch + 3.
template <typename Write> void loadVoices(Write write) {
    write(0x01, 0x20);
    for (uint8_t ch = 0; ch < 3; ++ch) {
        for (const auto& w : kInstrument)
            write(static_cast<uint8_t>(w[0] + ch), w[1]);
        write(static_cast<uint8_t>(0xC0 + ch), 0x06);
    }
}

// A new note on every channel every eight passes, like a busy tune.
template <typename Write> void playNotes(Write write, int pass) {
    for (uint8_t ch = 0; ch < 3; ++ch) {
        // Stays within 300 to 699, so it fits the chip's 10-bit frequency number. For pass 8 and
        // channel 1, 300 + (296 + 101) % 400 is 697, or 0x2B9: A1 gets 0xB9 and B1 gets 0x20 | 5
        // << 2 | 2 = 0x36.
        const int fnum = 300 + (pass * 37 + ch * 101) % 400;
        // Drops the key-on bit first: the envelope starts anew only when that bit goes from 0 to
        // 1, so a held note would otherwise change pitch without a new attack.
        write(static_cast<uint8_t>(0xB0 + ch), 0);
        write(static_cast<uint8_t>(0xA0 + ch), static_cast<uint8_t>(fnum & 0xFF));
        write(static_cast<uint8_t>(0xB0 + ch),
              static_cast<uint8_t>(0x20 | (4 + ch) << 2 | fnum >> 8));
    }
}

double benchSoftwarePc(machine::AudioSink* sink, bool speaker) {
    const double start = cpuSeconds();
    machine::SoftwarePc pc(sink);
    auto write = [&pc](uint8_t reg, uint8_t value) { writePacedRegister(pc, reg, value); };
    loadVoices(write);
    for (int pass = 0; pass < kPasses; ++pass) {
        if (pass % 8 == 0) {
            playNotes(write, pass);
            if (speaker) {
                pc.speakerOff();
                pc.speakerOn(static_cast<uint16_t>(1000 + pass % 3000));
            }
        }
        pc.advance(kPass_ns);
    }
    // Setting up the machine and loading the voices count towards the time; destroying pc does
    // not, as the result is computed first.
    return cpuSeconds() - start;
}

double benchBareCore() {
    const double start = cpuSeconds();
    machine::OplCore core;
    auto write = [&core](uint8_t reg, uint8_t value) { core.writeRegister(reg, value); };
    loadVoices(write);
    const int64_t total = machine::samplesAt(kPasses * kPass_ns, machine::kChipRateHz);
    const int64_t per_pass = machine::samplesAt(kPass_ns, machine::kChipRateHz);
    std::vector<int16_t> buffer(per_pass);
    int64_t done = 0;
    int64_t checksum = 0;
    // A pass of 18 ms is 894.888 samples at 49716 Hz, but per_pass is a whole number, so the loop
    // ends on the sample total and not after kPasses.
    for (int pass = 0; done < total; ++pass) {
        if (pass % 8 == 0)
            playNotes(write, pass);
        const int64_t count = std::min(per_pass, total - done);
        core.generate(buffer.data(), count);
        for (int64_t i = 0; i < count; ++i)
            checksum += buffer[i];
        done += count;
    }
    g_checksum = checksum;
    return cpuSeconds() - start;
}

// The machine is shared: the fastest of a few runs is the least disturbed one.
template <typename Run> double fastestOf3(Run run) {
    double best = run();
    for (int i = 0; i < 2; ++i)
        best = std::min(best, run());
    return best;
}

void report(const char* what, double cpu_s) {
    const double emulated_s =
        static_cast<double>(kPasses * kPass_ns) / machine::kNanosecondsPerSecond;
    std::printf("%-48s %8.3f CPU s  %8.1f emulated s per CPU s\n", what, cpu_s, emulated_s / cpu_s);
}

}  // namespace

int main() {
    std::printf("%d passes of 18 ms, three FM voices, a note change every 144 ms\n", kPasses);
    CountingSink sink;
    const double full = fastestOf3([&sink] {
        // Starts the count afresh for each run, so that total_ ends up as the length of the last
        // run and not the sum of three.
        sink = CountingSink();
        return benchSoftwarePc(&sink, true);
    });
    report("SoftwarePc: FM + speaker -> 48 kHz mix", full);
    CountingSink fm_sink;
    report("SoftwarePc: FM only -> 48 kHz mix",
           fastestOf3([&fm_sink] { return benchSoftwarePc(&fm_sink, false); }));
    report("SoftwarePc: no sink (timers and clock only)",
           fastestOf3([] { return benchSoftwarePc(nullptr, true); }));
    const double bare = fastestOf3(benchBareCore);
    report("bare Nuked core at 49716 Hz (OplCore)", bare);
    std::printf("platform overhead over the bare core: %.1f %%\n", (full / bare - 1) * 100);
    std::printf(
        "samples delivered: %lld (expected %lld)\n", static_cast<long long>(sink.total_),
        static_cast<long long>(machine::samplesAt(kPasses * kPass_ns, machine::kOutputRateHz)));
    return 0;
}
