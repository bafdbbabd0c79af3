// The built play program playing live through a real sound server, as a desktop user runs it:
// a private sound server (PulseAudio or PipeWire) whose only sink is a null sink, recorded from
// that sink's monitor by this test on a clock shared with the key press. When the tests run as
// root, play runs as the unprivileged user nobody, so that no raised priority hides a gap. Every
// run of a 30 s tune must hold the same samples as a render of it (play -o), with no 10 ms stretch
// missing: idle, with every core busy at the player's priority, with every core taken from
// ordinary threads now and then, under a disk and memory load, and with the PC speaker alone; a key
// and Ctrl-C must silence it at once, and Ctrl-Z pause it at once until it goes on from there once
// continued. A plain libpulse client (reference_tone) that plays as much audio on the same server,
// for the same user, must come through whole first under each load: if it does not, the server or
// the recorder cannot keep up on this machine right now, and nothing can be told about play. So too
// a run of play with a gap while the server itself missed a cycle (PipeWire reports those): it is
// made again.
#include "sound_read_back.h"
#include "testsupport/installed_program.h"
#include "testsupport/loads.h"
#include "testsupport/pseudo_terminal.h"
#include "testsupport/sound_server.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"
#include "tune_bytes.h"

#include <pwd.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::asUnprivilegedUser;
using testsupport::BusyCores;
using testsupport::Command;
using testsupport::DiskAndMemoryLoad;
using testsupport::findProgram;
using testsupport::HeldOffCores;
using testsupport::Recorder;
using testsupport::SoundServer;
using testsupport::SpawnOptions;
using testsupport::TempDir;
using Samples = std::vector<int16_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRateHz = testsupport::kSoundServerRateHz;
constexpr size_t kWindowSamples = kRateHz / 100;      // the 10 ms stretch judged at a time
constexpr size_t kPassSamples = kRateHz * 18 / 1000;  // one tune tick
// A window sounds when its RMS level is above this (-50 dBFS); the tune's notes lie at
// -20 dBFS and more, its rests and the server's silence at 0.
constexpr double kSoundingRms = 100;
// A sounding window of the render counts as missing from the recording when less than this
// share of its energy is there: a gap of 7.5 ms or more within its 10 ms.
constexpr double kMissingEnergyShare = 0.25;
// The render's start is looked for this far into the recording, with this much of it; it is
// found when the two match at least this well (a gap in that stretch lowers the match).
constexpr size_t kLongestLagSamples = 2 * kRateHz;
constexpr size_t kMatchSamples = kRateHz / 10;
constexpr double kLeastStartCorrelation = 0.9;
// The first 10 ms of the tune's last pass are looked for this far around their place, and
// heard when they match at least this well.
constexpr size_t kLastPassSearchSamples = kRateHz / 10;
constexpr double kLeastLastPassCorrelation = 0.9;
// Time the live run may take beyond the reference run of the same length: its start-up and
// the short tail it waits out after the queue is empty.
constexpr double kTimingMargin_s = 0.5;
constexpr auto kRecorderTail = 300ms;
constexpr int kReferenceAttempts = 3;
// A run of play during which the server itself missed a cycle (see
// SoundServer::missedCycles) judges nothing about play and is made again, up to this often.
constexpr int kRunAttempts = 3;
constexpr size_t kReferenceEdgeSamples = 2 * kWindowSamples;
// The recording may lack the first few ms of any stream: the server mixes a new stream in
// by rewinding what its sink had already rendered, and the sink's monitor cannot take back
// what the recorder was already given. The first 20 ms of a run are not judged.
constexpr size_t kStartEdgeSamples = 2 * kWindowSamples;
// Five runs of each load show a gap that comes now and then; a sanitizer build checks the
// same paths for memory faults, where one run of each is enough.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRunsPerLoad = 1;
#else
constexpr int kRunsPerLoad = 5;
#endif
// Every core is taken from ordinary threads for this long, this often, in this many runs.
constexpr auto kHeldOff = 120ms;
constexpr auto kHeldOffEvery = 1130ms;
#if defined(__SANITIZE_ADDRESS__)
constexpr int kHeldOffRuns = 1;
#else
constexpr int kHeldOffRuns = 2;
#endif
// A stop is made this long after play starts, well into the tune.
constexpr auto kStopAfter = 2500ms;
// The stop must be heard within this of the key or the signal: a stop that let the server
// play out the 500 ms it holds would take far longer. The figure itself is printed, and
// live_bench holds it to its goal.
constexpr double kLongestStopHeard_ms = 120;
// Ctrl-Z: play is continued after this pause; the sound must go on within the first figure
// of SIGCONT, from where it paused, give or take the second: a cork drops what the server
// had already mixed for its sink (its latency, 20-30 ms on the null sink), and keeps the rest.
constexpr auto kPauseFor = 1000ms;
constexpr double kLongestResume_ms = 120;
constexpr double kLongestResumeJump_ms = 45;
constexpr size_t kResumeSearchSamples = kRateHz / 20;
// A tune that ends by itself: play must exit within this of its last sound being recorded,
// not once an estimate of the server's play position has caught up.
constexpr double kLongestEndToExit_ms = 150;

// Three parts of 84 notes of 20 ticks each (360 ms), no rests, every note another pitch:
// 30.2 s that always sound, so that a gap anywhere shows and a stop is heard as the end of
// sound.
std::vector<uint8_t> liveTune() {
    std::vector<std::vector<FixtureNote>> parts(3);
    for (unsigned part = 0; part < parts.size(); ++part)
        for (unsigned note = 0; note < 84; ++note)
            parts[part].push_back(tone(20, 250 + (note * 37 + part * 101) % 300));
    return tuneBytes(parts);
}
constexpr size_t kLiveTunePasses = 84 * 20 + 1;

// One note of 15 ticks (270 ms) in each part: shorter than what play queues before it starts
// the stream.
std::vector<uint8_t> shortTune() {
    return tuneBytes({{tone(15, 300)}, {tone(15, 400)}, {tone(15, 500)}});
}
constexpr size_t kShortTunePasses = 15;

Samples readRawSamples(const std::string& path) {
    const std::vector<uint8_t> bytes = testsupport::readBytes(path);
    Samples samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

// Mean square of count samples from begin; samples past the end count as silence.
double meanSquare(const Samples& samples, size_t begin, size_t count) {
    double sum = 0;
    for (size_t i = begin; i < begin + count && i < samples.size(); ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return sum / static_cast<double>(count);
}

bool sounds(double mean_square) {
    return mean_square > kSoundingRms * kSoundingRms;
}

// Where a stretch of the render lies in the recording: the place of the best normalised
// cross-correlation among those from first to last.
struct Match {
    size_t at = 0;
    double correlation = 0;  // 1 when the samples are the same
};

Match findInRecording(const Samples& render, size_t begin, size_t count, const Samples& recording,
                      size_t first, size_t last) {
    Match best;
    if (recording.size() < count || first > recording.size() - count)
        return best;
    last = std::min(last, recording.size() - count);
    const double render_energy = meanSquare(render, begin, count) * static_cast<double>(count);
    double window_energy = meanSquare(recording, first, count) * static_cast<double>(count);
    for (size_t at = first; at <= last; ++at) {
        if (at > first) {  // slide the recording's energy along by one sample
            const double gone = recording[at - 1], come = recording[at + count - 1];
            window_energy += come * come - gone * gone;
        }
        if (window_energy <= 0 || render_energy <= 0)
            continue;
        double product = 0;
        for (size_t i = 0; i < count; ++i)
            product += static_cast<double>(render[begin + i]) * recording[at + i];
        const double correlation = product / std::sqrt(render_energy * window_energy);
        if (correlation > best.correlation)
            best = {at, correlation};
    }
    return best;
}

// Where the render's first sample lies in the recording.
Match alignStart(const Samples& render, const Samples& recording) {
    return findInRecording(render, 0, std::min(kMatchSamples, render.size()), recording, 0,
                           kLongestLagSamples);
}

double samplesToMs(double samples) {
    return samples * 1000 / kRateHz;
}

// The recording judged 10 ms at a time against the render placed at lag.
struct Comparison {
    size_t sounding_windows = 0;
    size_t missing_windows = 0;
    double first_missing_ms = 0;  // in the tune
    double worst_share = 1;       // the least share of a sounding window's energy recorded
    Match last_pass;              // where the start of the tune's last pass was heard
    double end_shift_ms = 0;      // how much later than the start places it
    size_t stray_windows = 0;     // sound before the tune or after its end
    double first_stray_ms = 0;    // in the recording
};

void findMissingWindows(const Samples& render, const Samples& recording, size_t lag,
                        Comparison& result) {
    for (size_t at = 0; at + kWindowSamples <= render.size(); at += kWindowSamples) {
        const double rendered = meanSquare(render, at, kWindowSamples);
        if (!sounds(rendered))
            continue;
        ++result.sounding_windows;
        const double share = meanSquare(recording, lag + at, kWindowSamples) / rendered;
        result.worst_share = std::min(result.worst_share, share);
        if (share < kMissingEnergyShare && result.missing_windows++ == 0)
            result.first_missing_ms = samplesToMs(static_cast<double>(at));
    }
}

// Windows of the recording that sound and lie wholly before begin or from end on.
void findStrayWindows(const Samples& recording, size_t begin, size_t end, Comparison& result) {
    for (size_t at = 0; at + kWindowSamples <= recording.size(); at += kWindowSamples) {
        const bool outside = at + kWindowSamples <= begin || at >= end;
        if (outside && sounds(meanSquare(recording, at, kWindowSamples)) &&
            result.stray_windows++ == 0)
            result.first_stray_ms = samplesToMs(static_cast<double>(at));
    }
}

// Sound within margin before the start or after the end is not counted as stray.
Comparison compare(const Samples& render, const Samples& recording, size_t lag, size_t margin) {
    Comparison result;
    findMissingWindows(render, recording, lag, result);
    // The last pass is looked for near its place, so that a short gap before it, which the
    // 10 ms windows let pass, does not hide it; like every stretch, it is judged 10 ms long.
    const size_t last_pass = render.size() - kPassSamples;
    const size_t expected = lag + last_pass;
    result.last_pass = findInRecording(render, last_pass, kWindowSamples, recording,
                                       expected - std::min(expected, kLastPassSearchSamples),
                                       expected + kLastPassSearchSamples);
    result.end_shift_ms =
        samplesToMs(static_cast<double>(result.last_pass.at) - static_cast<double>(expected));
    const size_t end = std::max(expected, result.last_pass.at) + kPassSamples + kWindowSamples;
    findStrayWindows(recording, lag - std::min(lag, margin), end + margin, result);
    return result;
}

// How much of the end of the last pass, found at last_pass, the recording has as silence
// (the tune's last pass sounds to its end): a figure, not judged, as it is under 10 ms.
double unheardEnd_ms(const Samples& recording, size_t last_pass) {
    size_t heard = kPassSamples;
    while (heard > 0 &&
           (last_pass + heard > recording.size() || recording[last_pass + heard - 1] == 0))
        --heard;
    return samplesToMs(static_cast<double>(kPassSamples - heard));
}

// What a recording holds of the sound expected in it: where it starts, and how it compares.
struct Verdict {
    Match start;
    Comparison comparison;
    double unheard_end_ms = 0;

    bool startFound() const { return start.correlation > kLeastStartCorrelation; }
    bool lastPassHeard() const {
        return comparison.last_pass.correlation > kLeastLastPassCorrelation;
    }
    bool whole() const {
        return startFound() && comparison.missing_windows == 0 && lastPassHeard() &&
               comparison.stray_windows == 0;
    }
};

Verdict judge(const Samples& expected, const Samples& recording, size_t margin = 0) {
    Verdict verdict;
    verdict.start = alignStart(expected, recording);
    if (!verdict.startFound())
        return verdict;
    verdict.comparison = compare(expected, recording, verdict.start.at, margin);
    verdict.unheard_end_ms = unheardEnd_ms(recording, verdict.comparison.last_pass.at);
    return verdict;
}

struct RecordedRun {
    int exit_status = -1;
    double seconds = 0;
    Samples recording;
    size_t first_recorded = 0;        // the recorder's count of the recording's first sample
    size_t server_missed_cycles = 0;  // during the run
};

// The figures of a run's recording, and the cycles the server itself missed during it.
void printFigures(const char* label, const char* what, const RecordedRun& run,
                  const Verdict& verdict) {
    const Comparison& c = verdict.comparison;
    std::printf("%s: %s %.2f s; lag %zu samples (%.1f ms, match %.4f); worst of %zu sounding "
                "windows kept %.3f of its energy, %zu missing; last pass %.1f ms late (match "
                "%.4f), its last %.1f ms not heard; %zu stray windows\n",
                label, what, run.seconds, verdict.start.at,
                samplesToMs(static_cast<double>(verdict.start.at)), verdict.start.correlation,
                c.sounding_windows, c.worst_share, c.missing_windows, c.end_shift_ms,
                c.last_pass.correlation, verdict.unheard_end_ms, c.stray_windows);
    if (run.server_missed_cycles > 0)
        std::printf("%s: the server itself missed %zu cycles\n", label, run.server_missed_cycles);
}

// The index of the last sample that sounds, or npos.
size_t lastSounding(const Samples& recording) {
    for (size_t i = recording.size(); i > 0; --i)
        if (std::abs(recording[i - 1]) > kSoundingRms)
            return i - 1;
    return std::string::npos;
}

// The longest silence with sound on both sides, to the sample: from just after the last
// sounding sample before it to the first sounding one after it; empty when there is none.
struct Silence {
    size_t begin = 0;
    size_t end = 0;
};

Silence longestInnerSilence(const Samples& recording) {
    Silence longest;
    bool heard = false;
    size_t silent_from = std::string::npos;
    for (size_t at = 0; at + kWindowSamples <= recording.size(); at += kWindowSamples) {
        if (!sounds(meanSquare(recording, at, kWindowSamples))) {
            if (heard && silent_from == std::string::npos)
                silent_from = at;
            continue;
        }
        if (silent_from != std::string::npos && at - silent_from > longest.end - longest.begin)
            longest = {silent_from, at};
        heard = true;
        silent_from = std::string::npos;
    }
    if (longest.end == longest.begin)
        return longest;
    auto loud = [&](size_t i) { return std::abs(recording[i]) > kSoundingRms; };
    size_t begin = longest.begin + kWindowSamples;
    while (begin > 0 && !loud(begin - 1))
        --begin;
    size_t end = longest.end - kWindowSamples;
    while (end < recording.size() && !loud(end))
        ++end;
    return {begin, end};
}

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// One server, one recorder and the renders, shared by every case of the suite.
struct Stage {
    TempDir dir{"live_sound_server_test"};
    std::unique_ptr<SoundServer> server;
    std::unique_ptr<Recorder> recorder;
    std::string unready;  // why the stage could not be set up
    std::string tune;
    Samples fm_render;       // play -a -o
    Samples speaker_render;  // play -s -o
};

class LivePlayOnSoundServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        stage_ = new Stage;
        Stage& stage = *stage_;
        // The player's user reaches the socket, the tune and the suppressions in the folder,
        // and writes in a folder of its own.
        chmod(stage.dir.file(".").c_str(), 0755);
        mkdir(stage.dir.file("player").c_str(), 0755);
        const passwd* nobody = getpwnam("nobody");
        if (geteuid() == 0 && nobody != nullptr) {
            EXPECT_EQ(chown(stage.dir.file("player").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        stage.server = std::make_unique<SoundServer>(stage.dir);
        if (!stage.server->waitUntilReady(stage.unready))
            return;
        stage.recorder = std::make_unique<Recorder>(*stage.server);
        if (!stage.recorder->recording()) {
            stage.unready = "the recorder did not connect: " + stage.recorder->reason();
            return;
        }
        stage.tune = stage.dir.write("tune.snd", liveTune());
        stage.fm_render = render("-a");
        stage.speaker_render = render("-s");
    }

    static void TearDownTestSuite() {
        delete stage_;
        stage_ = nullptr;
    }

    static Samples render(const char* outputs) {
        const std::string path = stage_->dir.file(std::string("render") + outputs + ".wav");
        SpawnOptions options;
        options.stdout_path = stage_->dir.file("render.out");
        options.stderr_path = stage_->dir.file("render.err");
        testsupport::spawnAndWait(PLAY_PROGRAM, {outputs, "-o", path, stage_->tune}, options);
        return sound_read_back::samplesOf(path);
    }

    void SetUp() override {
        if (!stage_->unready.empty()) {
            if (std::getenv("CI") != nullptr)
                FAIL() << "CI must run this test, but " << stage_->unready;
            GTEST_SKIP() << "no sound server: " << stage_->unready;
        }
        ASSERT_EQ(stage_->fm_render.size(), kLiveTunePasses * kPassSamples);
        ASSERT_EQ(stage_->speaker_render.size(), kLiveTunePasses * kPassSamples);
    }

    SpawnOptions runOptions() const {
        SpawnOptions options;
        options.stdout_path = stage_->dir.file("run.out");
        options.stderr_path = stage_->dir.file("run.err");
        options.environment = stage_->server->clientEnvironment();
        options.time_limit = 60s;
        return options;
    }

    // Runs a command and takes what was recorded from just before its start to a little
    // after its end.
    RecordedRun recordedRun(const Command& command, SpawnOptions options) {
        RecordedRun run;
        run.first_recorded = stage_->recorder->recorded();
        const size_t missed_before = stage_->server->missedCycles();
        const auto outcome = testsupport::spawnAndWait(command.program, command.arguments, options);
        std::this_thread::sleep_for(kRecorderTail);
        run.recording = stage_->recorder->takeFrom(run.first_recorded);
        run.server_missed_cycles = stage_->server->missedCycles() - missed_before;
        run.exit_status = outcome.exit_status;
        run.seconds = outcome.seconds;
        EXPECT_TRUE(stage_->recorder->recording()) << "the recorder lost the server";
        return run;
    }

    RecordedRun playRun(const char* outputs) {
        const RecordedRun run =
            recordedRun(asUnprivilegedUser(PLAY_PROGRAM, {outputs, stage_->tune}), runOptions());
        EXPECT_EQ(run.exit_status, 0) << testsupport::readText(stage_->dir.file("run.err"));
        return run;
    }

    // What the live run's recording holds of the render, less the stream's first ms.
    static Verdict liveVerdict(const RecordedRun& run, const Samples& render,
                               const std::string& label) {
        const Samples expected(render.begin() + kStartEdgeSamples, render.end());
        const Verdict verdict = judge(expected, run.recording, kStartEdgeSamples);
        printFigures(label.c_str(), "play", run, verdict);
        return verdict;
    }

    // The live run's recording holds the render: every sounding 10 ms, the last pass, and
    // no sound before or after.
    static void expectRecordingHoldsTheRender(const Verdict& verdict, const RecordedRun& run,
                                              const Samples& render) {
        ASSERT_TRUE(verdict.startFound()) << "the start of the tune is not in the recording ("
                                          << run.recording.size() << " samples recorded)";
        const Comparison& comparison = verdict.comparison;
        EXPECT_GT(comparison.sounding_windows, render.size() / kWindowSamples / 2);
        EXPECT_EQ(comparison.missing_windows, 0u)
            << "first missing at " << comparison.first_missing_ms << " ms into the tune";
        EXPECT_TRUE(verdict.lastPassHeard()) << "the last pass is not heard";
        EXPECT_EQ(comparison.stray_windows, 0u)
            << "sound before or after the tune, first at " << comparison.first_stray_ms
            << " ms into the recording";
    }

    // The plain client playing a tone as long as the tune; true when the recording holds it
    // whole by the same measure as the tune's. Its first and last 20 ms are left out: the
    // recording lacks a little of a stream's start (as of play's), and the tone's end has
    // no last pass to look for.
    bool referenceRun(const char* label, RecordedRun& reference) {
        const double tone_s = static_cast<double>(stage_->fm_render.size()) / kRateHz;
        const std::string tone_path = stage_->dir.file("player/tone.raw");
        reference = recordedRun(
            asUnprivilegedUser(REFERENCE_TONE_PROGRAM, {std::to_string(tone_s), tone_path}),
            runOptions());
        Samples tone = readRawSamples(tone_path);
        if (reference.exit_status != 0 || tone.size() < kRateHz)
            return false;
        tone = Samples(tone.begin() + kReferenceEdgeSamples, tone.end() - kReferenceEdgeSamples);
        const Verdict verdict = judge(tone, reference.recording, kReferenceEdgeSamples);
        printFigures(label, "reference", reference, verdict);
        return verdict.whole();
    }

    // A reference run that came through whole, so that the server, the recorder and the
    // machine's load are known to let a plain client play without a gap. A run that did not
    // (another load on the machine starving even that client) judges nothing about play and
    // is repeated; a few such runs in a row fail the test.
    bool wholeReferenceRun(const char* label, RecordedRun& reference) {
        for (int attempt = 0; attempt < kReferenceAttempts; ++attempt) {
            if (referenceRun(label, reference))
                return true;
        }
        ADD_FAILURE() << "the server lost audio of a plain queued tone in " << kReferenceAttempts
                      << " runs in a row: live play cannot be judged here";
        return false;
    }

    // A reference run, then that many runs of play with outputs, each holding the render.
    // A run with a gap while the server itself missed cycles is made again.
    void everyRunHoldsTheRender(const char* label, const char* outputs, int runs = kRunsPerLoad) {
        RecordedRun reference;
        ASSERT_TRUE(wholeReferenceRun(label, reference));
        const Samples& render =
            outputs == std::string("-s") ? stage_->speaker_render : stage_->fm_render;
        for (int run = 1; run <= runs; ++run) {
            const std::string run_label = std::string(label) + " run " + std::to_string(run);
            RecordedRun live;
            Verdict verdict;
            for (int attempt = 1;; ++attempt) {
                live = playRun(outputs);
                verdict = liveVerdict(live, render, run_label);
                if (verdict.whole() || live.server_missed_cycles == 0 || attempt == kRunAttempts)
                    break;
                std::printf("%s: made again, as the server missed cycles of its own\n",
                            run_label.c_str());
            }
            expectRecordingHoldsTheRender(verdict, live, render);
            EXPECT_LE(live.seconds, reference.seconds + kTimingMargin_s)
                << "the reference took " << reference.seconds << " s";
        }
    }

    // The recording's last sound was heard at once after stopped_at: it had been recorded
    // (and so sounded) soon after it.
    static void expectStopHeardAtOnce(const char* label, const RecordedRun& run,
                                      Clock::time_point stopped_at) {
        const size_t last = lastSounding(run.recording);
        ASSERT_NE(last, std::string::npos) << "nothing was heard";
        const double heard_ms =
            millisecondsBetween(stopped_at, stage_->recorder->soundedBy(run.first_recorded + last));
        std::printf("%s: the last sound was recorded within %.1f ms of the stop\n", label,
                    heard_ms);
        EXPECT_GT(heard_ms, 0) << "the sound ended before the stop";
        EXPECT_LT(heard_ms, kLongestStopHeard_ms) << "the stop was not heard at once";
    }

    static Stage* stage_;
};

Stage* LivePlayOnSoundServer::stage_ = nullptr;

TEST_F(LivePlayOnSoundServer, EveryRunHoldsTheRenderWhenIdle) {
    everyRunHoldsTheRender("idle", "-a");
}

TEST_F(LivePlayOnSoundServer, EveryRunHoldsTheRenderWhileEveryCoreIsBusy) {
    const BusyCores busy;
    ASSERT_TRUE(busy.spinning());
    everyRunHoldsTheRender("busy", "-a");
    EXPECT_TRUE(busy.spinning()) << "a busy loop ended early";
}

TEST_F(LivePlayOnSoundServer, EveryRunHoldsTheRenderUnderADiskAndMemoryLoad) {
    const DiskAndMemoryLoad load(stage_->dir);
    ASSERT_TRUE(load.running());
    everyRunHoldsTheRender("disk and memory", "-a");
    EXPECT_TRUE(load.running()) << "a load ended early";
}

// Every ordinary thread kept off every core at once for 120 ms, once every 1.13 s: play's, and
// the server's that are not real-time (pipewire-pulse's protocol thread, which sends the
// server's requests for more and takes in what is written). A nice-0 thread was seen starved
// for up to about 100 ms on a busy desktop, and then waits its turn behind the others. The
// period is no whole number of the servers' request intervals (100 ms on PulseAudio, 128 ms
// on PipeWire), so the holds slide across the requests and each run meets them at every
// phase: what the server holds for play's stream when it asks must outlast a hold wherever
// it falls.
TEST_F(LivePlayOnSoundServer, EveryRunHoldsTheRenderWhileEveryCoreIsHeldOffNowAndThen) {
    const HeldOffCores held(kHeldOff, kHeldOffEvery);
    if (!held.holding())
        GTEST_SKIP() << "holding every core needs real-time priority, which is not allowed here";
    everyRunHoldsTheRender("held off", "-a", kHeldOffRuns);
    EXPECT_TRUE(held.holding()) << "a holder ended early";
}

TEST_F(LivePlayOnSoundServer, EveryRunOfTheSpeakerAloneHoldsTheRenderWhileEveryCoreIsBusy) {
    const BusyCores busy;
    ASSERT_TRUE(busy.spinning());
    everyRunHoldsTheRender("speaker, busy", "-s");
}

// Ctrl-C: SIGINT well into the tune; play dies of it once the sound has stopped.
TEST_F(LivePlayOnSoundServer, SigintIsHeardToStopTheSoundAtOnce) {
    SpawnOptions options = runOptions();
    Clock::time_point stopped_at{};
    options.while_running = [&](pid_t player) {
        std::this_thread::sleep_for(kStopAfter);
        stopped_at = Clock::now();
        kill(player, SIGINT);
    };
    const RecordedRun run =
        recordedRun(asUnprivilegedUser(PLAY_PROGRAM, {"-a", stage_->tune}), options);
    EXPECT_EQ(run.exit_status, 128 + SIGINT);
    expectStopHeardAtOnce("SIGINT", run, stopped_at);
}

// Ctrl-Z (SIGTSTP) well into the tune: the emulated PC stops with play, so the sound stops
// at once, as for a stop; continued (SIGCONT) a second later, it goes on from where it
// paused, and every 10 ms of the tune from there is heard until SIGINT ends play.
TEST_F(LivePlayOnSoundServer, CtrlZPausesTheSoundWhereItIsAndItGoesOnFromThereOnceContinued) {
    SpawnOptions options = runOptions();
    // A group of its own, with its parent (this test) outside it: a process group that is
    // orphaned, as the test's own may be, is not stopped by SIGTSTP.
    options.own_process_group = true;
    Clock::time_point stopped_at{}, continued_at{};
    bool stopped = false;
    options.while_running = [&](pid_t player) {
        std::this_thread::sleep_for(kStopAfter);
        stopped_at = Clock::now();
        kill(player, SIGTSTP);
        const auto deadline = Clock::now() + 5s;
        while (!stopped && Clock::now() < deadline) {
            stopped = testsupport::processState(player) == 'T';
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(kPauseFor);
        continued_at = Clock::now();
        kill(player, SIGCONT);
        std::this_thread::sleep_for(kStopAfter);
        kill(player, SIGINT);
    };
    const RecordedRun run =
        recordedRun(asUnprivilegedUser(PLAY_PROGRAM, {"-a", stage_->tune}), options);
    EXPECT_TRUE(stopped) << "play did not stop";
    EXPECT_EQ(run.exit_status, 128 + SIGINT) << "play did not go on after SIGCONT";
    const Samples& render = stage_->fm_render;
    // The render less the stream's first ms, which the recording may lack, placed in it.
    const Match start =
        alignStart(Samples(render.begin() + kStartEdgeSamples, render.end()), run.recording);
    ASSERT_GT(start.correlation, kLeastStartCorrelation) << "the tune's start is not heard";
    const Silence pause = longestInnerSilence(run.recording);
    ASSERT_GT(pause.begin, start.at) << "the sound never paused";
    const size_t paused_in_render = pause.begin - start.at + kStartEdgeSamples;
    // Where the sound that goes on (from its second 10 ms: the first may be cut) lies in
    // the render, looked for around the place where it paused.
    const size_t went_on = pause.end + kWindowSamples;
    const size_t expected = paused_in_render + kWindowSamples;
    const Match resumed = findInRecording(run.recording, went_on, kMatchSamples, render,
                                          expected - std::min(expected, kResumeSearchSamples),
                                          expected + kResumeSearchSamples);
    const double paused_ms = millisecondsBetween(
        stopped_at, stage_->recorder->soundedBy(run.first_recorded + pause.begin));
    const double resumed_ms = millisecondsBetween(
        continued_at, stage_->recorder->soundedBy(run.first_recorded + pause.end));
    const double jump_ms =
        samplesToMs(static_cast<double>(resumed.at) - static_cast<double>(expected));
    std::printf("Ctrl-Z: the sound paused within %.1f ms of SIGTSTP and went on within %.1f ms "
                "of SIGCONT, %.1f ms of the tune later than it paused (match %.4f)\n",
                paused_ms, resumed_ms, jump_ms, resumed.correlation);
    EXPECT_GT(paused_ms, 0) << "the sound paused before SIGTSTP";
    EXPECT_LT(paused_ms, kLongestStopHeard_ms) << "the sound played on after SIGTSTP";
    EXPECT_LT(resumed_ms, kLongestResume_ms) << "the sound did not go on at once";
    EXPECT_GT(resumed.correlation, kLeastStartCorrelation)
        << "the sound did not go on from where it paused";
    EXPECT_LE(std::abs(jump_ms), kLongestResumeJump_ms);
    // From there on, until shortly before the SIGINT, nothing is missing.
    const size_t heard_on =
        static_cast<size_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(kStopAfter).count()) *
        kRateHz / 1000 / 2;
    ASSERT_LT(resumed.at + heard_on, render.size());
    const Samples rest(render.begin() + static_cast<ptrdiff_t>(resumed.at),
                       render.begin() + static_cast<ptrdiff_t>(resumed.at + heard_on));
    Comparison comparison;
    findMissingWindows(rest, run.recording, went_on, comparison);
    EXPECT_EQ(comparison.missing_windows, 0u)
        << "first missing " << comparison.first_missing_ms << " ms after the sound went on";
}

// A key typed on play's terminal well into the tune; play then exits with status 0.
TEST_F(LivePlayOnSoundServer, AKeyIsHeardToStopTheSoundAtOnce) {
    const testsupport::Pty pty;
    ASSERT_GE(pty.master, 0);
    const size_t first_recorded = stage_->recorder->recorded();
    const Command command = asUnprivilegedUser(PLAY_PROGRAM, {"-a", stage_->tune});
    const pid_t player = testsupport::startOnTerminal(pty, command.program, command.arguments,
                                                      stage_->server->clientEnvironment());
    ASSERT_GT(player, 0);
    std::this_thread::sleep_for(kStopAfter);
    const Clock::time_point stopped_at = Clock::now();
    ASSERT_EQ(write(pty.master, "q", 1), 1);
    const int status = testsupport::waitDraining(player, pty, 30s);
    std::this_thread::sleep_for(kRecorderTail);
    RecordedRun run;
    run.first_recorded = first_recorded;
    run.recording = stage_->recorder->takeFrom(first_recorded);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    expectStopHeardAtOnce("key", run, stopped_at);
}

// A tune shorter than play's lead is queued whole before the stream starts: all of it is
// heard, and play exits as its last sound is.
TEST_F(LivePlayOnSoundServer, AVeryShortTuneEndsAsItsSoundDoes) {
    const std::string tune = stage_->dir.write("short.snd", shortTune());
    const size_t first_recorded = stage_->recorder->recorded();
    const Command command = asUnprivilegedUser(PLAY_PROGRAM, {"-a", tune});
    const auto outcome =
        testsupport::spawnAndWait(command.program, command.arguments, runOptions());
    const Clock::time_point exited_at = Clock::now();
    std::this_thread::sleep_for(kRecorderTail);
    const Samples recording = stage_->recorder->takeFrom(first_recorded);
    EXPECT_EQ(outcome.exit_status, 0) << testsupport::readText(stage_->dir.file("run.err"));
    const size_t last = lastSounding(recording);
    ASSERT_NE(last, std::string::npos) << "nothing was heard";
    const double exit_ms =
        millisecondsBetween(stage_->recorder->soundedBy(first_recorded + last), exited_at);
    size_t first = 0;
    while (std::abs(recording[first]) <= kSoundingRms)
        ++first;
    const double sounded_ms = samplesToMs(static_cast<double>(last + 1 - first));
    std::printf("short tune: sounded %.1f ms; play exited %.1f ms after its last sound was "
                "recorded\n",
                sounded_ms, exit_ms);
    EXPECT_GE(last + 1 - first, kShortTunePasses * kPassSamples - kStartEdgeSamples)
        << "the tune was cut short";
    EXPECT_LT(exit_ms, kLongestEndToExit_ms) << "play exited well after its sound ended";
}

}  // namespace
