// The built play program playing live through a real sound server: a private PulseAudio
// server whose only sink is a null sink, recorded from that sink's monitor. The recording
// must hold the same samples as a render of the tune (play -o), with no 10 ms stretch
// missing, also while every core is busy, and the run must take no longer than a plain SDL
// program that plays as much audio on the same server. That program's tone must come through
// whole first: if it does not, the server or the recorder cannot keep up on this machine
// right now, and nothing can be told about play.
#include "testsupport/installed_program.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"
#include "tune_bytes.h"

#include <sndfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::BackgroundProgram;
using testsupport::SpawnOptions;
using testsupport::TempDir;
using Samples = std::vector<int16_t>;
using namespace std::chrono_literals;

constexpr int kRateHz = 48000;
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
constexpr size_t kLongestLagSamples = kRateHz;
constexpr size_t kMatchSamples = kRateHz / 10;
constexpr double kLeastStartCorrelation = 0.9;
// The first 10 ms of the tune's last pass are looked for this far around their place, and
// heard when they match at least this well.
constexpr size_t kLastPassSearchSamples = kRateHz / 10;
constexpr double kLeastLastPassCorrelation = 0.9;
// Time the live run may take beyond the reference run of the same length: its start-up and
// the short tail it waits out after the queue is empty.
constexpr double kTimingMargin_s = 0.5;
constexpr auto kServerStartLimit = 10s;
constexpr auto kRecorderConnectLimit = 5s;
constexpr auto kRecorderSettle = 200ms;
constexpr auto kRecorderTail = 300ms;
constexpr int kReferenceAttempts = 3;
constexpr size_t kReferenceEdgeSamples = 2 * kWindowSamples;
// The recording may lack the first few ms of any stream: the server mixes a new stream in
// by rewinding what its sink had already rendered, and the sink's monitor cannot take back
// what the recorder was already given. The first 20 ms of a run are not judged.
constexpr size_t kStartEdgeSamples = 2 * kWindowSamples;

// Parts 1 and 3 rest together at ticks 60-75; all three at ticks 115-135. Part 1 ends first,
// at tick 195; its 196th pass reads the bytes after its trailer, whose pitch comes from
// part 2's first duration (100: divisor 576, 172 Hz), so the last pass sounds too.
std::vector<uint8_t> liveTune() {
    return tuneBytes({
        {tone(20, 254), rest(10), tone(30, 200), rest(15), tone(40, 300), rest(20), tone(60, 254)},
        {tone(100, 500), tone(15, 400), rest(20), tone(100, 380)},
        {tone(60, 312), rest(15), tone(40, 350), rest(20), tone(100, 330)},
    });
}
constexpr size_t kLiveTunePasses = 196;

Samples readSoundFile(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    Samples samples(static_cast<size_t>(info.frames * info.channels));
    sf_read_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    return samples;
}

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

void printFigures(const char* label, const char* what, double seconds, const Verdict& verdict) {
    const Comparison& c = verdict.comparison;
    std::printf("%s: %s %.2f s; lag %zu samples (%.1f ms, match %.4f); worst of %zu sounding "
                "windows kept %.3f of its energy, %zu missing; last pass %.1f ms late (match "
                "%.4f), its last %.1f ms not heard; %zu stray windows\n",
                label, what, seconds, verdict.start.at,
                samplesToMs(static_cast<double>(verdict.start.at)), verdict.start.correlation,
                c.sounding_windows, c.worst_share, c.missing_windows, c.end_shift_ms,
                c.last_pass.correlation, verdict.unheard_end_ms, c.stray_windows);
}

// A private PulseAudio server in a folder of its own: a null sink at the player's rate as its
// default sink, and the native protocol on a socket in the folder. No other modules, no
// configuration from the user's home, no autospawn for its clients.
class SoundServer {
public:
    explicit SoundServer(const TempDir& dir)
        : dir_(dir), pactl_(testsupport::findProgram("pactl")),
          parec_(testsupport::findProgram("parec")) {
        const std::string pulseaudio = testsupport::findProgram("pulseaudio");
        if (pulseaudio.empty() || pactl_.empty() || parec_.empty()) {
            reason_ = "pulseaudio, pactl or parec is not installed";
            return;
        }
        writeText("server.pa", "load-module module-null-sink sink_name=" + sinkName() +
                                   " format=s16le rate=48000 channels=1\n"
                                   "set-default-sink " +
                                   sinkName() +
                                   "\n"
                                   "load-module module-native-protocol-unix socket=" +
                                   dir_.file("native") + " auth-anonymous=1\n");
        writeText("client.conf", "autospawn = no\n");
        // SDL's device-watching thread leaves a query of libpulse's unfinished when the audio
        // subsystem quits; in a sanitizer build that is not the program's leak.
        writeText("leaks.supp", "leak:libpulse.so\n");
        SpawnOptions options;
        options.stdout_path = dir_.file("server.out");
        options.stderr_path = dir_.file("server.err");
        options.environment = homeEnvironment();
        options.environment.push_back("PULSE_RUNTIME_PATH=" + dir_.file("runtime"));
        options.environment.push_back("PULSE_STATE_PATH=" + dir_.file("state"));
        // -n: no default script; the server runs as root as well (with a warning), and
        // never leaves on its own.
        process_ = std::make_unique<BackgroundProgram>(
            pulseaudio,
            std::vector<std::string>{"-n", "--daemonize=no", "--exit-idle-time=-1",
                                     "--use-pid-file=no", "--log-target=stderr", "-F",
                                     dir_.file("server.pa")},
            options);
    }
    ~SoundServer() {
        if (process_)
            process_->stop(SIGTERM, 3s);
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Waits until the server answers; false and a reason when it does not.
    bool waitUntilReady(std::string& reason) {
        const auto deadline = std::chrono::steady_clock::now() + kServerStartLimit;
        while (reason_.empty()) {
            if (pactl({"info"}) == 0)
                return true;
            if (!process_->running())
                reason_ = "pulseaudio did not start: " + lastLine(dir_.file("server.err"));
            else if (std::chrono::steady_clock::now() > deadline)
                reason_ = "pulseaudio did not answer within its start limit";
            std::this_thread::sleep_for(50ms);
        }
        reason = reason_;
        return false;
    }

    // What a client needs to find this server and nothing else.
    std::vector<std::string> clientEnvironment() const {
        std::vector<std::string> environment = homeEnvironment();
        environment.push_back("PULSE_SERVER=unix:" + dir_.file("native"));
        environment.push_back("PULSE_CLIENTCONFIG=" + dir_.file("client.conf"));
        const char* leak_options = std::getenv("LSAN_OPTIONS");
        environment.push_back(
            "LSAN_OPTIONS=" + (leak_options != nullptr ? std::string(leak_options) + ":" : "") +
            "suppressions=" + dir_.file("leaks.supp"));
        return environment;
    }

    // The exit status of pactl with these arguments; its output goes to pactl.out.
    int pactl(const std::vector<std::string>& arguments) const {
        SpawnOptions options;
        options.stdout_path = dir_.file("pactl.out");
        options.stderr_path = dir_.file("pactl.err");
        options.environment = clientEnvironment();
        options.time_limit = 5s;
        return testsupport::spawnAndWait(pactl_, arguments, options).exit_status;
    }

    // Suspends and resumes the sink so that every run meets it in the same state: the null
    // sink otherwise keeps the timing a previous stream left it with.
    bool resetSink() const {
        return pactl({"suspend-sink", sinkName(), "1"}) == 0 &&
               pactl({"suspend-sink", sinkName(), "0"}) == 0;
    }

    // Records the sink's monitor into path (s16le, 48000 Hz, mono) until stopped.
    std::unique_ptr<BackgroundProgram> startRecorder(const std::string& path) const {
        SpawnOptions options;
        options.stdout_path = dir_.file("recorder.out");
        options.stderr_path = dir_.file("recorder.err");
        options.environment = clientEnvironment();
        return std::make_unique<BackgroundProgram>(
            parec_,
            std::vector<std::string>{"--raw", "--format=s16le", "--rate=48000", "--channels=1",
                                     "--device=" + sinkName() + ".monitor", "--latency-msec=20",
                                     path},
            options);
    }

    // Waits until the recorder is connected to the monitor.
    bool waitForRecorder() const {
        const auto deadline = std::chrono::steady_clock::now() + kRecorderConnectLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (pactl({"list", "short", "source-outputs"}) == 0 &&
                !testsupport::readText(dir_.file("pactl.out")).empty())
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

private:
    static std::string sinkName() { return "recorder"; }

    std::vector<std::string> homeEnvironment() const {
        return {"HOME=" + dir_.file("home"), "XDG_RUNTIME_DIR=" + dir_.file("runtime"),
                "XDG_CONFIG_HOME=" + dir_.file("config")};
    }

    void writeText(const std::string& name, const std::string& text) const {
        dir_.write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }

    static std::string lastLine(const std::string& path) {
        std::string text = testsupport::readText(path);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text.substr(text.rfind('\n') + 1);
    }

    const TempDir& dir_;
    std::string pactl_;
    std::string parec_;
    std::string reason_;
    std::unique_ptr<BackgroundProgram> process_;
};

// One busy loop per core for as long as this lives; all of them are killed at the end. They
// run at the lowest priority, as background jobs do: at equal priority, SDL's audio thread
// (which feeds the server a 21 ms device buffer, the price of a stop heard within 30 ms)
// is sometimes not scheduled in time on this machine and the server plays a gap.
class BusyCores {
public:
    explicit BusyCores(const TempDir& dir) {
        const long cores = sysconf(_SC_NPROCESSORS_ONLN);
        SpawnOptions options;
        options.stdout_path = dir.file("busy.out");
        options.stderr_path = dir.file("busy.err");
        for (long core = 0; core < std::max(cores, 1L); ++core)
            loops_.push_back(std::make_unique<BackgroundProgram>(
                "/usr/bin/nice",
                std::vector<std::string>{"-n", "19", "/bin/sh", "-c", "while :; do :; done"},
                options));
    }
    ~BusyCores() {
        for (auto& loop : loops_)
            loop->stop(SIGKILL, 1s);
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

    size_t running() const {
        size_t count = 0;
        for (auto& loop : loops_)
            count += loop->running() ? 1 : 0;
        return count;
    }
    size_t count() const { return loops_.size(); }

private:
    std::vector<std::unique_ptr<BackgroundProgram>> loops_;
};

struct RecordedRun {
    int exit_status = -1;
    double seconds = 0;
    Samples recording;
};

class LivePlayOnSoundServer : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<SoundServer>(dir_);
        std::string reason;
        if (!server_->waitUntilReady(reason)) {
            if (std::getenv("CI") != nullptr)
                FAIL() << "CI must run this test, but " << reason;
            GTEST_SKIP() << "no sound server: " << reason;
        }
        tune_ = dir_.write("tune.snd", liveTune());
        SpawnOptions options;
        options.stdout_path = dir_.file("render.out");
        options.stderr_path = dir_.file("render.err");
        ASSERT_EQ(testsupport::spawnAndWait(PLAY_PROGRAM,
                                            {"-a", "-o", dir_.file("render.wav"), tune_}, options)
                      .exit_status,
                  0);
        render_ = readSoundFile(dir_.file("render.wav"));
        ASSERT_EQ(render_.size(), kLiveTunePasses * kPassSamples);
    }

    void TearDown() override { server_.reset(); }

    // Runs program with the sink's monitor recorded from before its start to after its end.
    RecordedRun recordedRun(const std::string& program, const std::vector<std::string>& arguments) {
        RecordedRun run;
        const std::string path = dir_.file("recording.raw");
        EXPECT_TRUE(server_->resetSink()) << testsupport::readText(dir_.file("pactl.err"));
        auto recorder = server_->startRecorder(path);
        if (!server_->waitForRecorder()) {
            ADD_FAILURE() << "parec did not connect: "
                          << testsupport::readText(dir_.file("recorder.err"));
            return run;
        }
        std::this_thread::sleep_for(kRecorderSettle);
        SpawnOptions options;
        options.stdout_path = dir_.file("run.out");
        options.stderr_path = dir_.file("run.err");
        options.environment = server_->clientEnvironment();
        options.time_limit = 30s;
        const auto outcome = testsupport::spawnAndWait(program, arguments, options);
        std::this_thread::sleep_for(kRecorderTail);
        recorder->stop(SIGINT, 2s);
        run.exit_status = outcome.exit_status;
        run.seconds = outcome.seconds;
        run.recording = readRawSamples(path);
        EXPECT_EQ(run.exit_status, 0) << testsupport::readText(options.stderr_path);
        return run;
    }

    // The live run's recording holds the render: every sounding 10 ms, the last pass, and
    // no sound before or after.
    void expectRecordingHoldsTheRender(const RecordedRun& run, const char* label) {
        const Samples expected(render_.begin() + kStartEdgeSamples, render_.end());
        const Verdict verdict = judge(expected, run.recording, kStartEdgeSamples);
        printFigures(label, "play", run.seconds, verdict);
        ASSERT_TRUE(verdict.startFound()) << "the start of the tune is not in the recording ("
                                          << run.recording.size() << " samples recorded)";
        const Comparison& comparison = verdict.comparison;
        EXPECT_GT(comparison.sounding_windows, expected.size() / kWindowSamples / 2);
        EXPECT_EQ(comparison.missing_windows, 0u)
            << "first missing at " << comparison.first_missing_ms << " ms into the tune";
        EXPECT_TRUE(verdict.lastPassHeard()) << "the last pass is not heard";
        EXPECT_EQ(comparison.stray_windows, 0u)
            << "sound before or after the tune, first at " << comparison.first_stray_ms
            << " ms into the recording";
    }

    // The plain SDL program playing a tone as long as the tune; true when the recording holds
    // it whole by the same measure as the tune's. Its first and last 20 ms are left out: the
    // server drops a little of a stream that starts at once, and the program closes the
    // device on its last samples.
    bool referenceRun(const char* label, RecordedRun& reference) {
        const double tone_s = static_cast<double>(render_.size()) / kRateHz;
        const std::string tone_path = dir_.file("tone.raw");
        reference = recordedRun(QUEUED_TONE_PROGRAM, {std::to_string(tone_s), tone_path});
        Samples tone = readRawSamples(tone_path);
        if (reference.exit_status != 0 || tone.size() < kRateHz)
            return false;
        tone = Samples(tone.begin() + kReferenceEdgeSamples, tone.end() - kReferenceEdgeSamples);
        const Verdict verdict = judge(tone, reference.recording, kReferenceEdgeSamples);
        printFigures(label, "reference", reference.seconds, verdict);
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

    TempDir dir_{"live_sound_server_test"};
    std::unique_ptr<SoundServer> server_;
    std::string tune_;
    Samples render_;
};

TEST_F(LivePlayOnSoundServer, RecordingHoldsTheRenderAndTakesNoLongerThanAPlainSdlProgram) {
    RecordedRun reference;
    ASSERT_TRUE(wholeReferenceRun("idle", reference));
    const RecordedRun live = recordedRun(PLAY_PROGRAM, {"-a", tune_});
    expectRecordingHoldsTheRender(live, "idle");
    EXPECT_LE(live.seconds, reference.seconds + kTimingMargin_s)
        << "the reference took " << reference.seconds << " s";
}

TEST_F(LivePlayOnSoundServer, NothingIsLostWhileEveryCoreIsBusy) {
    const BusyCores busy(dir_);
    ASSERT_EQ(busy.running(), busy.count());
    RecordedRun reference;
    ASSERT_TRUE(wholeReferenceRun("busy", reference));
    const RecordedRun live = recordedRun(PLAY_PROGRAM, {"-a", tune_});
    EXPECT_EQ(busy.running(), busy.count()) << "a busy loop ended early";
    expectRecordingHoldsTheRender(live, "busy");
}

}  // namespace
