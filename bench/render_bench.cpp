// How fast play -o renders: for each tune, emulated seconds per CPU second ("times real
// time") into .wav, .flac and .vgm through the whole render run, beside the bare FM core
// generating the same length of audio with the same register writes at its own rate.
// Usage: render_bench [tune.snd ...]   (default: the example tunes)
#include "bench/cpu_seconds.h"
#include "host/file_machine.h"
#include "machine/emulated_time.h"
#include "machine/opl_core.h"
#include "platform/machine.h"
#include "play/entry/render_to_file.h"
#include "play/sequencer.h"
#include "play/soundcard.h"
#include "play/tune_length.h"
#include "play/tune_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <glob.h>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 5;

struct TimedWrite {
    machine::Nanoseconds at;
    uint8_t reg;
    uint8_t value;
};

struct WriteList final : machine::RegisterWriteObserver {
    void registerWritten(machine::Nanoseconds at, uint8_t reg, uint8_t value) override {
        writes.push_back({at, reg, value});
    }
    std::vector<TimedWrite> writes;
};

// The tune's FM writes and its length, from a silent run on the file machine.
machine::Nanoseconds recordWrites(const std::string& tune, std::vector<TimedWrite>& writes) {
    std::FILE* file = std::fopen(tune.c_str(), "rb");
    if (file == nullptr)
        return -1;
    WriteList list;
    host::FileMachine pc(nullptr);
    pc.addRegisterWriteObserver(&list);
    platform::installMachine(&pc);
    const OutputSelection fm_only({.fm = true});
    initSoundcard();
    playTune(file);
    platform::installMachine(nullptr);
    std::fclose(file);
    writes = std::move(list.writes);
    return pc.now();
}

// The bare core: the same writes, each before the sample of its time, up to the end.
double bareCoreSeconds(const std::vector<TimedWrite>& writes, machine::Nanoseconds length) {
    double start = cpuSeconds();
    machine::OplCore core;
    std::vector<int16_t> buffer(4096);
    int64_t done = 0;
    int64_t checksum = 0;
    auto generateUntil = [&](int64_t sample) {
        while (done < sample) {
            auto count = static_cast<size_t>(std::min<int64_t>(sample - done, 4096));
            core.generate(buffer.data(), count);
            for (size_t i = 0; i < count; ++i)
                checksum += buffer[i];
            done += static_cast<int64_t>(count);
        }
    };
    for (const TimedWrite& write : writes) {
        generateUntil(machine::samplesAt(write.at, machine::kChipRateHz));
        core.writeRegister(write.reg, write.value);
    }
    generateUntil(machine::samplesAt(length, machine::kChipRateHz));
    g_checksum = checksum;
    return cpuSeconds() - start;
}

double renderSeconds(const std::string& tune, const std::string& output) {
    TuneImage image;
    if (!loadTune(tune, image))
        return -1;
    double start = cpuSeconds();
    RenderRequest request{tune, output};
    request.settings.fm = true;
    int status = renderTune(image, request).exit_status;
    double spent = cpuSeconds() - start;
    return status == 0 ? spent : -1;
}

std::vector<std::string> exampleTunes() {
    std::vector<std::string> tunes;
    glob_t found{};
    if (glob(EXAMPLES_DIR "/*.snd", 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i)
            tunes.emplace_back(found.gl_pathv[i]);
    }
    globfree(&found);
    return tunes;
}

void benchTune(const std::string& tune, const std::string& scratch_dir) {
    std::vector<TimedWrite> writes;
    machine::Nanoseconds length = recordWrites(tune, writes);
    if (length < 0) {
        std::printf("%s: cannot open\n", tune.c_str());
        return;
    }
    double emulated_s = static_cast<double>(length) / machine::kNanosecondsPerSecond;
    std::printf("%s: %.1f s, %zu register writes\n", tune.c_str(), emulated_s, writes.size());

    // The machine is shared and its load drifts: the runs take turns, round after round,
    // and each keeps its fastest (least disturbed) time.
    const char* const extensions[] = {".wav", ".flac", ".vgm"};
    double bare = 1e9;
    double spent[3] = {1e9, 1e9, 1e9};
    for (int round = 0; round < kRounds; ++round) {
        bare = std::min(bare, bareCoreSeconds(writes, length));
        for (int i = 0; i < 3; ++i) {
            std::string output = scratch_dir + "/render_bench" + extensions[i];
            double seconds = renderSeconds(tune, output);
            std::remove(output.c_str());
            spent[i] = seconds < 0 ? -1 : std::min(spent[i], seconds);
        }
    }
    std::printf("  %-34s %8.4f CPU s  %8.1fx real time\n", "bare FM core (OplCore, 49716 Hz)", bare,
                emulated_s / bare);
    for (int i = 0; i < 3; ++i) {
        if (spent[i] < 0) {
            std::printf("  render %-27s failed\n", extensions[i]);
            continue;
        }
        std::printf("  render %-27s %8.4f CPU s  %8.1fx real time  (%+.1f %% CPU over the bare "
                    "core)\n",
                    extensions[i], spent[i], emulated_s / spent[i], (spent[i] / bare - 1) * 100);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> tunes(argv + 1, argv + argc);
    if (tunes.empty())
        tunes = exampleTunes();
    if (tunes.empty()) {
        std::printf("no tunes given and none in %s\n", EXAMPLES_DIR);
        return 1;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string scratch_dir = tmp != nullptr ? tmp : "/tmp";
    std::printf("render speed, -a, fastest of 5 interleaved rounds; goals: .wav within 10 %% of "
                "the bare core, "
                ".vgm at least 1000x real time\n");
    for (const std::string& tune : tunes)
        benchTune(tune, scratch_dir);
    return 0;
}
