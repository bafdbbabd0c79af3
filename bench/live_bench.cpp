// The live path's cost, wake-ups and stop latency: 20 s of three FM voices plus the speaker
// played in 18 ms passes through the live machine (SDL's dummy driver unless SDL_AUDIODRIVER
// says otherwise), beside the CPU the bare software PC needs to render the same 20 s flat
// out (the median of several live runs, each between two such renders); then how soon a key
// or a stop signal silences playback. Prints figures; asserts nothing. A stop signal from
// outside (SIGTERM, the user's Ctrl-C) ends the bench: once the run it came in has closed its
// live machine, the private server is stopped and the bench dies by that signal. Run as root,
// it starts the server as root and plays as nobody.
//
//   live_bench [--first-sound-only] [--against=PLAY] [--starts=N]
//
// --first-sound-only plays only the rounds that time the first sound; --against=PLAY has
// another build of play take turns with play and the client there; --starts=N starts each of
// them N times (5 by default).
#include "bench/paced_write.h"
#include "host/live_machine.h"
#include "machine/software_pc.h"
#include "platform/machine.h"
#include "platform/pc_hardware.h"
#include "signals/last_words.h"
#include "signals/stop_signals.h"
#include "testsupport/pseudo_terminal.h"
#include "testsupport/sound_server.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"
#include "tunefile/tunefile.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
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
constexpr auto kPauseBetweenRounds = std::chrono::milliseconds(300);
constexpr int kFirstSoundRounds = 5;
// The CPU a run takes varies by up to a quarter on a shared machine (a flat-out render of
// 10 s of this audio took 0.24-0.31 s in one process pinned to one core), so the CPU figure
// is the median of several live runs, each held against flat-out renders just before and
// after it.
constexpr int kCpuRounds = 5;
// A render paced like the live machine's (a burst of passes, then a sleep as long as they
// play): what sleeping between bursts costs on this machine, with no output at all. Through a
// server each CPU round has one after its live run, held against the same flat-out renders,
// so that the floor comes from the same minutes of the machine's load as the live figure.
constexpr int kPacedBurstPasses = 8;
// A stretch of the recording counts as silence after a stop when it is this long.
constexpr size_t kSilenceAfterStopSamples = testsupport::kSoundServerRateHz / 50;
// A sample sounds above this level (-50 dBFS); the server's silence is 0.
constexpr int kSoundingLevel = 100;
// The recorder may lack the first few ms of a stream, and the last pass fades out.
constexpr size_t kEdgeSamples = 2 * testsupport::kRecorderStretchSamples;

// Goals the live path is held to.
constexpr double kMostCpuAboveBare = 1.15;
constexpr double kMostWakeUpsPerSecond = 40;
constexpr double kLongestStopHeardMs = 30;
// PipeWire's null sink runs in quanta of 1024 samples (21.3 ms), and its monitor hands the
// recorder whole quanta, so a stop is recorded up to about two quanta later than on
// PulseAudio: its goal there is 60 ms.
constexpr double kLongestStopHeardOnPipeWireMs = 60;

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

double cpuSecondsOf(const rusage& usage) {
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double mainThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return cpuSecondsOf(usage);
}

// Context switches and CPU time of each live thread, from /proc/self/task/*/status and the
// thread's CPU clock: who wakes how often, and the live path's share of the process (a
// recorder may run in it too).
struct ThreadSwitches {
    int tid = 0;
    std::string name;
    long voluntary = 0;    // the thread went to sleep: one wake-up each
    long involuntary = 0;  // preempted while running
    double cpu_seconds = 0;
};

// A thread's CPU time by its kernel id, from the per-thread CPU clock Linux offers for the
// threads of this process.
double threadCpuSeconds(int tid) {
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
    timespec cpu{};
    if (clock_gettime(clock, &cpu) != 0)
        return 0;
    return static_cast<double>(cpu.tv_sec) + cpu.tv_nsec / 1e9;
}

std::vector<ThreadSwitches> threadSwitches() {
    std::vector<ThreadSwitches> threads;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return threads;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        ThreadSwitches thread;
        thread.tid = std::atoi(entry->d_name);
        std::getline(std::ifstream(task + "/comm"), thread.name);
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);) {
            const long count = std::atol(line.substr(line.find(':') + 1).c_str());
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                thread.voluntary = count;
            else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                thread.involuntary = count;
        }
        thread.cpu_seconds = threadCpuSeconds(thread.tid);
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

// The stop signals from outside the bench: SIGINT, SIGTERM, SIGHUP or SIGQUIT sent by the
// user who runs it, none of the SIGINTs its own signal-stop rounds send. Between runs they
// are noted here; during a run the live machine's own stop signals take them, and the run
// hands on the one that stopped it.
class OutsideStop {
public:
    // The first stop signal from outside, or 0.
    int signal() const { return in_run_ != 0 ? in_run_ : between_runs_.stoppingSignal(); }
    // A live run was stopped by this signal, which the bench did not send itself.
    void stoppedRun(int signal_number) {
        if (in_run_ == 0)
            in_run_ = signal_number;
    }

private:
    signals::StopSignals between_runs_{signals::StopSignals::Waking::None};
    int in_run_ = 0;
};

// Keeps the samples when given somewhere to put them.
class BareSink final : public machine::AudioSink {
public:
    explicit BareSink(std::vector<int16_t>* kept) : kept_(kept) {}
    void writeSamples(const int16_t* samples, size_t count) override {
        if (kept_ != nullptr)
            kept_->insert(kept_->end(), samples, samples + count);
    }

private:
    std::vector<int16_t>* kept_;
};

// CPU seconds the software PC alone needs for the whole tune. With kept, the audio goes
// there (what a live run must be heard to play). With paced_unless, every kPacedBurstPasses
// passes are followed by a sleep as long as they play, which shows what waking up with cold
// caches costs by itself, without an output or the live machine; a stop signal from outside
// ends that at once.
double bareCpuSeconds(std::vector<int16_t>* kept = nullptr,
                      const OutsideStop* paced_unless = nullptr) {
    BareSink sink(kept);
    machine::SoftwarePc pc(&sink);
    const double start = mainThreadCpuSeconds();
    setUpVoices(pc);
    for (int pass = 0; pass < kPasses; ++pass) {
        playPass(pc, pass);
        pc.advance(kPassMs * Nanoseconds{1'000'000});
        if (paced_unless == nullptr || pass % kPacedBurstPasses != kPacedBurstPasses - 1)
            continue;
        if (paced_unless->signal() != 0)
            return std::nan("");
        std::this_thread::sleep_for(std::chrono::milliseconds(kPacedBurstPasses * kPassMs));
    }
    return mainThreadCpuSeconds() - start;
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

// The figures count the threads of the live path only (the main thread and those the output
// starts), not a recorder that runs in this process beside it. False when the live machine
// cannot be opened or a stop signal from outside ended the run.
bool liveRun(LiveFigures& figures, OutsideStop& outside) {
    const std::vector<ThreadSwitches> others = threadSwitches();
    std::string reason;
    auto live = host::openLiveMachine(reason);
    if (!live) {
        std::printf("live machine: %s\n", reason.c_str());
        return false;
    }
    const std::vector<ThreadSwitches> threads_before = threadSwitches();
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
    figures.wall_seconds = secondsSince(wall_start);
    if (live->stoppingSignal() != 0) {
        outside.stoppedRun(live->stoppingSignal());
        return false;
    }
    const int main_tid = getpid();
    auto isOther = [&](int tid) {
        return tid != main_tid &&
               std::any_of(others.begin(), others.end(), [tid](auto& t) { return t.tid == tid; });
    };
    for (const ThreadSwitches& thread : threadSwitches()) {
        for (const ThreadSwitches& earlier : threads_before) {
            if (earlier.tid != thread.tid || isOther(thread.tid))
                continue;
            ThreadSwitches run = thread;
            run.voluntary -= earlier.voluntary;
            run.involuntary -= earlier.involuntary;
            run.cpu_seconds -= earlier.cpu_seconds;
            figures.switches_per_thread.push_back(run);
            figures.cpu_seconds += run.cpu_seconds;
            figures.voluntary_switches += run.voluntary;
            figures.involuntary_switches += run.involuntary;
            if (thread.tid == main_tid)
                figures.main_thread_cpu_seconds = run.cpu_seconds;
        }
    }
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
// moment the queue was dropped and the device paused (SDL hands it nothing after that; a
// sound server has flushed its buffer).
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

// Sends this process a SIGINT, as a user's Ctrl-C, after a while, unless called off before.
class SigintLater {
public:
    explicit SigintLater(std::chrono::milliseconds after)
        : thread_([this, after] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (called_off_.wait_for(lock, after, [this] { return off_; }))
                  return;
              sent_at_ = monotonicNow();
              kill(getpid(), SIGINT);
          }) {}
    ~SigintLater() { callOff(); }
    SigintLater(const SigintLater&) = delete;
    SigintLater& operator=(const SigintLater&) = delete;

    // Calls the signal off unless it was sent; returns when it was sent, or 0 when it never
    // will be.
    Nanoseconds callOff() {
        if (thread_.joinable()) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                off_ = true;
            }
            called_off_.notify_one();
            thread_.join();
        }
        return sent_at_;
    }

private:
    std::mutex mutex_;
    std::condition_variable called_off_;
    bool off_ = false;
    Nanoseconds sent_at_ = 0;
    std::thread thread_;  // last: it starts once the rest is made
};

// Ctrl-C: SIGINT at a random moment of playback. A round stopped by anything else than the
// bench's own SIGINT is not measured: a stop signal from outside ends the rounds (and the
// bench); that SIGINT, sent after the live machine noted one from outside, would end the
// process at once, as a second Ctrl-C does, so it is called off first. False when the rounds
// are not all measured.
bool signalStops(StopFigures& figures, std::vector<Nanoseconds>& sent_at, OutsideStop& outside) {
    std::mt19937 random(7);
    for (int round = 0; round < kStopRounds && outside.signal() == 0; ++round) {
        std::string reason;
        auto live = host::openLiveMachine(reason);
        if (!live)
            return false;
        SigintLater sigint(randomMoment(random));
        const Nanoseconds silenced = playUntilStopped(*live);
        const Nanoseconds sent = sigint.callOff();
        if (live->stoppingSignal() != SIGINT || sent == 0) {
            if (live->stoppingSignal() != 0)
                outside.stoppedRun(live->stoppingSignal());
            return false;
        }
        figures.add(sent, silenced);
        sent_at.push_back(sent);
        live.reset();
        std::this_thread::sleep_for(kPauseBetweenRounds);
    }
    return outside.signal() == 0;
}

// A key: a child in a session of its own plays with a pseudo-terminal as its controlling
// terminal and standard input, so that keys count; the parent types one at a random moment
// of each round. The child reports through a pipe when it plays and when it fell silent. It is
// forked before this process first uses the sound server's client library, which does not
// survive a fork, with the environment that picks its output; it plays a round each time
// run() says go, and ends when told no more.
class KeyStopChild {
public:
    KeyStopChild() {
        if (pty_.master < 0 || pipe(report_) != 0 || pipe(go_) != 0)
            return;
        child_ = fork();
        if (child_ == 0)
            playRounds();
        close(report_[1]);
        close(go_[0]);
    }
    ~KeyStopChild() { finish(); }
    KeyStopChild(const KeyStopChild&) = delete;
    KeyStopChild& operator=(const KeyStopChild&) = delete;

    // Types a key in each round; typed_at gets the moment of each. A stop signal from
    // outside ends the rounds after the one it came in. True when every round was measured.
    bool run(StopFigures& figures, std::vector<Nanoseconds>& typed_at, const OutsideStop& outside) {
        std::mt19937 random(11);
        bool complete = child_ > 0;
        int round = 0;
        for (; round < kStopRounds && complete && outside.signal() == 0; ++round) {
            Nanoseconds playing = 0;
            complete = write(go_[1], "g", 1) == 1 &&
                       read(report_[0], &playing, sizeof playing) == sizeof playing;
            std::this_thread::sleep_for(randomMoment(random));
            const Nanoseconds typed = monotonicNow();
            complete = complete && write(pty_.master, "q", 1) == 1;
            Nanoseconds silenced = 0;
            complete = complete && read(report_[0], &silenced, sizeof silenced) == sizeof silenced;
            if (complete) {
                figures.add(typed, silenced);
                typed_at.push_back(typed);
            }
        }
        const int status = finish();
        return complete && round == kStopRounds && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    // Tells the child no more rounds and waits for its end; returns its wait status.
    int finish() {
        for (int* end : {&report_[0], &go_[1]})
            if (*end >= 0) {
                close(*end);
                *end = -1;
            }
        int status = 0;
        if (child_ > 0)
            waitpid(child_, &status, 0);
        child_ = -1;
        return status;
    }

    [[noreturn]] void playRounds() {
        close(report_[0]);
        close(go_[1]);
        if (setsid() < 0 || ioctl(pty_.slave, TIOCSCTTY, 0) != 0 ||
            dup2(pty_.slave, STDIN_FILENO) < 0)
            _exit(1);
        char go = 0;
        while (read(go_[0], &go, 1) == 1) {
            std::string reason;
            auto live = host::openLiveMachine(reason);
            if (!live) {
                std::fprintf(stderr, "live machine: %s\n", reason.c_str());
                _exit(1);
            }
            const Nanoseconds playing = monotonicNow();
            if (write(report_[1], &playing, sizeof playing) != sizeof playing)
                _exit(1);
            const Nanoseconds silenced = playUntilStopped(*live);
            if (write(report_[1], &silenced, sizeof silenced) != sizeof silenced)
                _exit(1);
            live.reset();
            // Apart, so that each stop shows in a recording as the end of a sound.
            std::this_thread::sleep_for(kPauseBetweenRounds);
        }
        _exit(0);
    }

    testsupport::Pty pty_;
    int report_[2] = {-1, -1};
    int go_[2] = {-1, -1};
    pid_t child_ = -1;
};

using Samples = std::vector<int16_t>;

bool soundsAt(const Samples& samples, size_t at) {
    return std::abs(samples[at]) > kSoundingLevel;
}

// What a recording holds of the audio a run should have played: every 10 ms of it that
// sounds is looked for sample for sample where the one before was found, and where it is
// not, anywhere within half a second of there (a gap moves the rest).
struct Heard {
    bool found = false;  // the start was in the recording
    size_t dropped_frames = 0;
    size_t gaps = 0;
    double gaps_ms = 0;
};

Heard compareWithRecording(const Samples& expected, const Samples& recording) {
    constexpr size_t kFrame = testsupport::kRecorderStretchSamples;
    constexpr long kNear = testsupport::kSoundServerRateHz / 2;
    auto holdsAt = [&](size_t at, long place) {
        return place >= 0 && static_cast<size_t>(place) + kFrame <= recording.size() &&
               std::equal(expected.begin() + static_cast<long>(at),
                          expected.begin() + static_cast<long>(at + kFrame),
                          recording.begin() + place);
    };
    auto lagOf = [&](size_t at, long from, long to) -> long {
        for (long place = std::max(from, 0L); place <= to; ++place)
            if (holdsAt(at, place))
                return place - static_cast<long>(at);
        return LONG_MIN;
    };
    Heard heard;
    long lag = LONG_MIN;
    for (size_t at = kEdgeSamples; at + kFrame + kEdgeSamples <= expected.size(); at += kFrame) {
        bool sounding = false;
        for (size_t i = at; i < at + kFrame && !sounding; ++i)
            sounding = soundsAt(expected, i);
        if (!sounding || (lag != LONG_MIN && holdsAt(at, static_cast<long>(at) + lag)))
            continue;
        const long here = static_cast<long>(at) + (lag == LONG_MIN ? 0 : lag);
        const long found = lag == LONG_MIN ? lagOf(at, 0, static_cast<long>(recording.size()))
                                           : lagOf(at, here - kNear, here + kNear);
        if (found == LONG_MIN) {
            heard.dropped_frames += lag != LONG_MIN;
            continue;
        }
        if (lag != LONG_MIN) {
            ++heard.gaps;
            heard.gaps_ms += std::abs(found - lag) * 1000.0 / testsupport::kSoundServerRateHz;
        }
        lag = found;
        heard.found = true;
    }
    return heard;
}

std::chrono::steady_clock::time_point asTimePoint(Nanoseconds monotonic) {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(monotonic));
}

double millisecondsAfter(Nanoseconds monotonic, std::chrono::steady_clock::time_point then) {
    return std::chrono::duration<double, std::milli>(then - asTimePoint(monotonic)).count();
}

// The recording from sample first (the recorder's count) on, with the recorder's clock.
struct Take {
    const testsupport::Recorder& recorder;
    size_t first;
    Samples samples;

    // The index into samples of the first one recorded at or after moment.
    size_t indexAt(Nanoseconds moment) const {
        size_t index = 0;
        while (index < samples.size() && recorder.soundedBy(first + index) < asTimePoint(moment))
            index += testsupport::kRecorderStretchSamples;
        return std::min(index, samples.size());
    }
    // When the sound that was playing at moment ended (the last sound before a silence of
    // 20 ms), as ms after moment by the recorder's clock; NaN when none is found.
    double soundEndAfter_ms(Nanoseconds moment) const {
        size_t at = indexAt(moment);
        at -= std::min(at, 5 * testsupport::kRecorderStretchSamples);
        for (size_t silent = 0; at < samples.size(); ++at) {
            silent = soundsAt(samples, at) ? 0 : silent + 1;
            if (silent == kSilenceAfterStopSamples && at >= silent)
                return millisecondsAfter(moment, recorder.soundedBy(first + at - silent));
        }
        return std::nan("");
    }
    // When the first sound from moment on was recorded, as ms after moment.
    double firstSoundAfter_ms(Nanoseconds moment) const {
        for (size_t at = indexAt(moment); at < samples.size(); ++at)
            if (soundsAt(samples, at))
                return millisecondsAfter(moment, recorder.soundedBy(first + at));
        return std::nan("");
    }
};

struct Spread {
    double median = std::nan("");
    double longest = std::nan("");
    double least = std::nan("");
};

Spread spreadOf(std::vector<double> values) {
    std::erase_if(values, [](double v) { return std::isnan(v); });
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back(), values.front()};
}

// The CPU seconds of one round: the live run's threads, its playing thread alone, and the
// paced render after it where one is made (NaN where not).
struct RoundCpu {
    double live = std::nan("");
    double playing_thread = std::nan("");
    double paced = std::nan("");
};

// Each round's figures over the flat-out render; the live run less the paced render of the
// same round, what the output path costs above the floor; and the live run less its playing
// thread, what the output's own threads cost (libpulse's or SDL's), which the load that the
// playing thread shares with the paced render leaves out.
struct CpuRatios {
    Spread live, playing_thread, paced, above_paced, other_threads;
};

// Each of the rounds' CPU seconds against the mean of the flat-out renders on either side:
// a load that drifts while they run hits both alike. The first render keeps its audio there.
template <class Measure>
CpuRatios cpuAgainstFlatOut(int rounds, std::vector<int16_t>* kept, Measure measure) {
    std::vector<double> live, playing_thread, paced, above_paced, other_threads;
    double before = bareCpuSeconds(kept);
    for (int round = 0; round < rounds; ++round) {
        const RoundCpu cpu = measure(round);
        if (std::isnan(cpu.live))
            return {};
        const double after = bareCpuSeconds();
        const double flat_out = (before + after) / 2;
        live.push_back(cpu.live / flat_out);
        playing_thread.push_back(cpu.playing_thread / flat_out);
        paced.push_back(cpu.paced / flat_out);
        above_paced.push_back((cpu.live - cpu.paced) / flat_out);
        other_threads.push_back((cpu.live - cpu.playing_thread) / flat_out);
        before = after;
    }
    return {spreadOf(live), spreadOf(playing_thread), spreadOf(paced), spreadOf(above_paced),
            spreadOf(other_threads)};
}

// What the command line asks for beyond the whole bench.
struct BenchOptions {
    bool first_sound_only = false;   // --first-sound-only: only the first-sound rounds
    std::string against;             // --against=PLAY: another build of play takes turns too
    int starts = kFirstSoundRounds;  // --starts=N: the first-sound rounds' starts of each
    std::string error;               // what was not understood
};

BenchOptions parseOptions(int argc, char** argv) {
    BenchOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--first-sound-only")
            options.first_sound_only = true;
        else if (argument.rfind("--against=", 0) == 0 && argument.size() > 10)
            options.against = argument.substr(10);
        else if (argument.rfind("--starts=", 0) == 0 && std::atoi(argv[i] + 9) > 0)
            options.starts = std::atoi(argv[i] + 9);
        else
            options.error = "live bench: unknown argument '" + argument +
                            "' (takes --first-sound-only, --against=PLAY, --starts=N)";
    }
    return options;
}

// How long after its start each program's first sound is heard, the programs taking turns on
// the same server, starts times each: play with a tune (and another build of it, where one is
// given), beside the plain libpulse client (the last); each is stopped once it has sounded. A
// stop signal from outside ends the rounds after the one it came in. Turns rather than runs:
// PipeWire's graph runs in 42.7 ms cycles, and a first sound lands on one of them, so runs of
// one program alone differ by whole cycles with the phase the run happens to start in.
std::vector<std::vector<double>> firstSounds(testsupport::Recorder& recorder,
                                             const std::string& tune, const BenchOptions& bench,
                                             const OutsideStop& outside) {
    std::vector<std::string> programs = {PLAY_PROGRAM};
    if (!bench.against.empty())
        programs.push_back(bench.against);
    programs.push_back(REFERENCE_TONE_PROGRAM);
    std::vector<std::vector<double>> heard_ms(programs.size());
    const int rounds = bench.starts * static_cast<int>(programs.size());
    for (int round = 0; round < rounds && outside.signal() == 0; ++round) {
        const size_t which = static_cast<size_t>(round) % programs.size();
        const bool is_play = which + 1 < programs.size();
        const size_t first = recorder.recorded();
        testsupport::SpawnOptions options;
        options.stdout_path = "/dev/null";
        options.stderr_path = "/dev/null";
        const Nanoseconds started = monotonicNow();
        options.while_running = [&](pid_t program) {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            kill(program, SIGINT);
        };
        if (is_play)
            testsupport::spawnAndWait(programs[which], {"-a", tune}, options);
        else
            testsupport::spawnAndWait(programs[which], {"2"}, options);
        std::this_thread::sleep_for(kPauseBetweenRounds);
        const Take take{recorder, first, recorder.takeFrom(first)};
        heard_ms[which].push_back(take.firstSoundAfter_ms(started));
    }
    return heard_ms;
}

// The first-sound rounds' figures: play's (and the other build's) median against the client's.
void printFirstSounds(const std::vector<std::vector<double>>& heard_ms, const BenchOptions& bench) {
    const Spread play = spreadOf(heard_ms.front()), reference = spreadOf(heard_ms.back());
    std::printf("start -> first sound recorded, %d runs each: play -a median %.1f ms (longest "
                "%.1f), plain libpulse client median %.1f ms (longest %.1f): play %+.1f ms "
                "(goal <= +50)\n",
                bench.starts, play.median, play.longest, reference.median, reference.longest,
                play.median - reference.median);
    if (heard_ms.size() < 3)
        return;
    const Spread other = spreadOf(heard_ms[1]);
    std::printf("  taking turns with them, %s -a median %.1f ms (%.1f-%.1f): %+.1f ms against the "
                "client\n",
                bench.against.c_str(), other.median, other.least, other.longest,
                other.median - reference.median);
}

// The figures of one output path: the live run, the stops, and what the recording held.
struct PathFigures {
    std::string name;
    double stop_goal_ms = kLongestStopHeardMs;
    LiveFigures live;  // the first live run, the one recorded
    CpuRatios cpu;     // over kCpuRounds live runs
    StopFigures by_key, by_signal;
    bool key_stops_measured = false, signal_stops_measured = false;
    std::vector<Nanoseconds> typed_at, sent_at;
    bool recorded = false;
    Heard heard;
    size_t server_missed_cycles = 0;  // during the live run
    Spread key_heard_ms, signal_heard_ms;
};

// The live run between two flat-out renders (so a drifting load hits both alike), more live
// runs for the CPU figure, then the stops by signal; with a recorder, what it heard of the
// first run, and with a server, the cycles it missed itself during that run and a paced
// render after each live run. False when the live machine cannot be opened or a stop signal
// from outside came.
bool measurePath(PathFigures& path, const testsupport::SoundServer* server,
                 testsupport::Recorder* recorder, OutsideStop& outside) {
    Samples expected;
    const size_t first = recorder != nullptr ? recorder->recorded() : 0;
    const size_t missed_before = server != nullptr ? server->missedCycles() : 0;
    path.cpu = cpuAgainstFlatOut(kCpuRounds, &expected, [&](int round) {
        LiveFigures again;
        LiveFigures& figures = round == 0 ? path.live : again;
        if (!liveRun(figures, outside))
            return RoundCpu{};
        if (round == 0 && server != nullptr)
            path.server_missed_cycles = server->missedCycles() - missed_before;
        if (round == 0 && recorder != nullptr) {
            std::this_thread::sleep_for(kPauseBetweenRounds);
            path.heard = compareWithRecording(expected, recorder->takeFrom(first));
            path.recorded = true;
        }
        RoundCpu cpu{figures.cpu_seconds, figures.main_thread_cpu_seconds};
        if (server != nullptr) {
            cpu.paced = bareCpuSeconds(nullptr, &outside);
            if (std::isnan(cpu.paced))
                return RoundCpu{};
        }
        return cpu;
    });
    if (std::isnan(path.cpu.live.median))
        return false;
    const size_t stops_first = recorder != nullptr ? recorder->recorded() : 0;
    path.signal_stops_measured = signalStops(path.by_signal, path.sent_at, outside);
    if (recorder != nullptr) {
        const Take take{*recorder, stops_first, recorder->takeFrom(stops_first)};
        std::vector<double> heard;
        for (const Nanoseconds sent : path.sent_at)
            heard.push_back(take.soundEndAfter_ms(sent));
        path.signal_heard_ms = spreadOf(heard);
    }
    return outside.signal() == 0;
}

// A private server that has played nothing yet asks for its first stream's audio only after
// 1-2 s (PulseAudio's null sink here), which a desktop's server, long running, does not: one
// second of sound goes first, so that the figures are those of a server that has played.
void warmUp(OutsideStop& outside) {
    std::string reason;
    auto live = host::openLiveMachine(reason);
    if (!live)
        return;
    setUpVoices(*live);
    for (int pass = 0; pass < 1000 / kPassMs && !live->keyWaiting(); ++pass) {
        playPass(*live, pass);
        live->delayMs(kPassMs);
    }
    live->drain();
    if (live->stoppingSignal() != 0)
        outside.stoppedRun(live->stoppingSignal());
}

void keyStopsOnPath(PathFigures& path, KeyStopChild& child, testsupport::Recorder* recorder,
                    const OutsideStop& outside) {
    const size_t first = recorder != nullptr ? recorder->recorded() : 0;
    path.key_stops_measured = child.run(path.by_key, path.typed_at, outside);
    if (recorder == nullptr)
        return;
    std::this_thread::sleep_for(kPauseBetweenRounds);
    const Take take{*recorder, first, recorder->takeFrom(first)};
    std::vector<double> heard;
    for (const Nanoseconds typed : path.typed_at)
        heard.push_back(take.soundEndAfter_ms(typed));
    path.key_heard_ms = spreadOf(heard);
}

void printRow(const char* what, const std::vector<std::string>& cells) {
    std::printf("%-44s", what);
    for (const std::string& cell : cells)
        std::printf(" | %-34s", cell.c_str());
    std::printf("\n");
}

template <class... Args> std::string cell(const char* format, Args... args) {
    char text[160];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

std::string stopCell(const StopFigures& figures, bool measured) {
    if (!measured || figures.rounds == 0)
        return "not measured";
    return cell("longest %.1f, mean %.1f ms", figures.longest_ms, figures.sum_ms / figures.rounds);
}

// Ratios over the rounds; "-" where none was measured.
std::string spreadCell(const Spread& spread) {
    if (std::isnan(spread.median))
        return "-";
    return cell("median %.2f (%.2f-%.2f)", spread.median, spread.least, spread.longest);
}

std::string heardCell(const Spread& spread, bool recorded) {
    if (!recorded)
        return "-";
    return cell("median %.1f, longest %.1f ms", spread.median, spread.longest);
}

void printSideBySide(const std::vector<PathFigures>& paths) {
    std::vector<std::string> row;
    auto each = [&](auto make) {
        row.clear();
        for (const PathFigures& path : paths)
            row.push_back(make(path));
        return row;
    };
    printRow("", each([](const PathFigures& p) { return p.name; }));
    printRow("CPU, all threads / flat-out render", each([](const PathFigures& p) {
                 return cell("median %.2f (%.2f-%.2f; goal <= %.2f)", p.cpu.live.median,
                             p.cpu.live.least, p.cpu.live.longest, kMostCpuAboveBare);
             }));
    printRow("  the playing thread alone",
             each([](const PathFigures& p) { return spreadCell(p.cpu.playing_thread); }));
    // What sleeping between bursts costs on the machine by itself: the floor under the
    // live figure, from the same rounds.
    printRow("  paced alike, no output (the floor)",
             each([](const PathFigures& p) { return spreadCell(p.cpu.paced); }));
    printRow("  live less the floor, same rounds",
             each([](const PathFigures& p) { return spreadCell(p.cpu.above_paced); }));
    printRow("  the output's own threads (all less playing)",
             each([](const PathFigures& p) { return spreadCell(p.cpu.other_threads); }));
    printRow("  first run, of which the playing thread", each([](const PathFigures& p) {
                 return cell("%.3f s, %.3f s", p.live.cpu_seconds, p.live.main_thread_cpu_seconds);
             }));
    // A wake-up is a voluntary switch: the thread slept and something woke it, as the
    // program's design asks for. A preemption (an involuntary switch) wakes nothing: the
    // thread was running and another took its core, as often as the machine's load makes it.
    printRow("wake-ups/s, whole process", each([](const PathFigures& p) {
                 return cell("%.1f (goal <= %.0f; preempted %.1f/s)",
                             p.live.voluntary_switches / p.live.wall_seconds, kMostWakeUpsPerSecond,
                             p.live.involuntary_switches / p.live.wall_seconds);
             }));
    size_t most_threads = 0;
    for (const PathFigures& path : paths)
        most_threads = std::max(most_threads, path.live.switches_per_thread.size());
    for (size_t thread = 0; thread < most_threads; ++thread)
        printRow(thread == 0 ? "  per thread, main first" : "", each([&](const PathFigures& p) {
                     if (thread >= p.live.switches_per_thread.size())
                         return std::string();
                     const ThreadSwitches& t = p.live.switches_per_thread[thread];
                     return cell("%s %.1f/s (preempted %.1f/s)", t.name.c_str(),
                                 t.voluntary / p.live.wall_seconds,
                                 t.involuntary / p.live.wall_seconds);
                 }));
    printRow("ahead of the speaker before a pass", each([](const PathFigures& p) {
                 return cell("up to %.1f ms, lowest %.1f ms", p.live.lead_max_ms,
                             p.live.lowest_queue_ms + p.live.device_buffer_ms);
             }));
    printRow("dropped 10 ms frames (recorded)", each([](const PathFigures& p) {
                 if (!p.recorded)
                     return std::string("-");
                 if (!p.heard.found)
                     return std::string("the run is not in the recording");
                 return cell("%zu (%zu gaps, %.1f ms)", p.heard.dropped_frames, p.heard.gaps,
                             p.heard.gaps_ms);
             }));
    // A dropped frame in a cycle the server itself missed is the server's loss, not play's.
    printRow("  cycles the server itself missed", each([](const PathFigures& p) {
                 return p.recorded ? cell("%zu", p.server_missed_cycles) : std::string("-");
             }));
    printRow("key -> silence handed to the output",
             each([](const PathFigures& p) { return stopCell(p.by_key, p.key_stops_measured); }));
    printRow("key -> last sound recorded",
             each([](const PathFigures& p) { return heardCell(p.key_heard_ms, p.recorded); }));
    printRow("SIGINT -> silence handed to the output", each([](const PathFigures& p) {
                 return stopCell(p.by_signal, p.signal_stops_measured);
             }));
    printRow("SIGINT -> last sound recorded",
             each([](const PathFigures& p) { return heardCell(p.signal_heard_ms, p.recorded); }));
    printRow("  (goal: heard to stop within)", each([](const PathFigures& p) {
                 return cell("%.0f ms (output buffer %.1f ms)", p.stop_goal_ms,
                             p.live.device_buffer_ms);
             }));
}

// A background job of a shell script starts with SIGINT ignored, and the live machine keeps
// it so, as play must; the signal-stop rounds would then each play their whole tune. The
// bench is no player: it takes SIGINT back, and says so.
void takeSigintBack() {
    struct sigaction current {};
    if (sigaction(SIGINT, nullptr, &current) != 0 || current.sa_handler != SIG_IGN)
        return;
    std::signal(SIGINT, SIG_DFL);
    std::printf("live bench: SIGINT was ignored (started in the background by a script): set "
                "back to its default, for the SIGINT stops\n");
}

// Run as root, the bench starts its server as root, which gives a server's threads the
// real-time priority a desktop's get from RTKit, and then plays as the user nobody, as the
// sound-server suite's player does: no raised priority hides a gap. Made before any thread
// starts. Root stays only the saved user id (the bench can be traced or signalled by no other
// user for it), taken back when this goes so that the server is stopped and its folder
// removed.
class PlayingUser {
public:
    PlayingUser() : name_(nameOf(geteuid())) {
        const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
        if (nobody == nullptr)
            return;
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        dropped_ = setgroups(0, nullptr) == 0 && setresgid(gid, gid, 0) == 0 &&
                   setresuid(uid, uid, 0) == 0;
        if (!dropped_)
            std::printf("live bench: cannot play as nobody: %s\n", std::strerror(errno));
        name_ = nameOf(geteuid());
    }
    ~PlayingUser() {
        if (dropped_ && (setresuid(0, 0, 0) != 0 || setresgid(0, 0, 0) != 0))
            std::fprintf(stderr, "live bench: cannot take root back to stop the server: %s\n",
                         std::strerror(errno));
    }
    PlayingUser(const PlayingUser&) = delete;
    PlayingUser& operator=(const PlayingUser&) = delete;

    const std::string& name() const { return name_; }

    static std::string nameOf(uid_t uid) {
        const passwd* user = getpwuid(uid);
        return user != nullptr ? user->pw_name : "uid " + std::to_string(uid);
    }

private:
    std::string name_;
    bool dropped_ = false;
};

// Waits up to 10 s for the server to listen, by its socket alone: no client library, which
// starts threads.
bool waitUntilListening(const testsupport::SoundServer& server) {
    struct stat socket {};
    for (int wait = 0; wait < 200; ++wait) {
        if (stat(server.socketPath().c_str(), &socket) == 0 && S_ISSOCK(socket.st_mode))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// How many of the threads of a process group run at real-time priority (SCHED_FIFO or
// SCHED_RR), and at what priority at most: fields 40 and 41 of each thread's stat.
struct GroupPriority {
    int threads = 0;
    int real_time = 0;
    int highest = 0;
    std::string policy;
};

GroupPriority priorityOf(pid_t group) {
    GroupPriority priority;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            getpgid(std::atoi(pid.c_str())) != group)
            continue;
        for (const auto& task :
             std::filesystem::directory_iterator(process.path() / "task", error)) {
            const std::string stat = testsupport::readText(task.path() / "stat");
            const size_t name_end = stat.rfind(')');
            if (name_end == std::string::npos)
                continue;
            std::istringstream fields(stat.substr(name_end + 1));
            std::string field;
            for (int number = 3; number < 40 && fields >> field; ++number) {
            }
            int rt_priority = 0, policy = SCHED_OTHER;
            if (!(fields >> rt_priority >> policy))
                continue;
            ++priority.threads;
            if (policy != SCHED_FIFO && policy != SCHED_RR)
                continue;
            ++priority.real_time;
            priority.highest = std::max(priority.highest, rt_priority);
            priority.policy = policy == SCHED_FIFO ? "SCHED_FIFO" : "SCHED_RR";
        }
    }
    return priority;
}

// Who plays, and whether the server got real-time priority.
void printWhoPlays(const PlayingUser& player, const std::string& server_user,
                   const testsupport::SoundServer& server, const GroupPriority& priority) {
    std::printf("live bench: plays as %s; the %s server runs as %s", player.name().c_str(),
                server.name().c_str(), server_user.c_str());
    if (priority.threads == 0)
        std::printf(" (it did not listen within 10 s)\n");
    else if (priority.real_time == 0)
        std::printf(", none of its %d threads at real-time priority\n", priority.threads);
    else
        std::printf(", %d of its %d threads at real-time priority (%s %d)\n", priority.real_time,
                    priority.threads, priority.policy.c_str(), priority.highest);
}

// Everything but the end by a stop signal from outside: whatever a stage leaves behind
// (the private server, its recorder, the key-stop children) is gone when this returns.
int measure(OutsideStop& outside, const BenchOptions& bench) {
    const char* sdl_driver = std::getenv("SDL_AUDIODRIVER");
    const std::string sdl_name = std::string("SDL2, driver ") + (sdl_driver ? sdl_driver : "dummy");
    // The server starts now; this process uses libpulse only once both key-stop children are
    // forked.
    const testsupport::TempDir dir("live_bench");
    // The player's user reaches the server's socket in it.
    chmod(dir.file(".").c_str(), 0755);
    testsupport::SoundServer server(dir);
    std::printf("live bench: %d s of 3 FM voices + speaker in %d ms passes, through %s and "
                "through a private %s server (libpulse)\n",
                kSeconds, kPassMs, sdl_name.c_str(), server.name().c_str());
    const GroupPriority server_priority =
        waitUntilListening(server) ? priorityOf(server.processGroup()) : GroupPriority{};
    const std::string server_user = PlayingUser::nameOf(geteuid());
    // From here on the bench plays as this user, until the server is stopped.
    const PlayingUser player;
    printWhoPlays(player, server_user, server, server_priority);
    for (const std::string& entry : server.clientEnvironment())
        putenv(strdup(entry.c_str()));
    unsetenv("SDL_AUDIODRIVER");
    KeyStopChild server_keys;
    setenv("SDL_AUDIODRIVER", sdl_driver ? sdl_driver : "dummy", 1);
    KeyStopChild sdl_keys;

    std::vector<PathFigures> paths(2);
    paths[0].name = sdl_name;
    paths[1].name = server.name() + " server, libpulse";
    if (server.name() == "pipewire")
        paths[1].stop_goal_ms = kLongestStopHeardOnPipeWireMs;
    if (!bench.first_sound_only) {
        keyStopsOnPath(paths[0], sdl_keys, nullptr, outside);
        if (outside.signal() != 0 || !measurePath(paths[0], nullptr, nullptr, outside))
            return 1;
    }

    std::string reason;
    if (!server.waitUntilReady(reason)) {
        std::printf("no sound server: %s\n", reason.c_str());
        if (!bench.first_sound_only)
            printSideBySide({paths[0]});
        return 0;
    }
    testsupport::Recorder recorder(server);
    if (!recorder.recording()) {
        std::printf("the recorder did not connect: %s\n", recorder.reason().c_str());
        return 1;
    }
    unsetenv("SDL_AUDIODRIVER");
    warmUp(outside);
    if (outside.signal() != 0)
        return 1;
    if (!bench.first_sound_only) {
        if (!measurePath(paths[1], &server, &recorder, outside))
            return 1;
        keyStopsOnPath(paths[1], server_keys, &recorder, outside);
        if (outside.signal() != 0)
            return 1;
        printSideBySide(paths);
    }

    const auto heard_ms = firstSounds(recorder, EXAMPLES_DIR "/greensleeves.snd", bench, outside);
    if (outside.signal() != 0)
        return 1;
    printFirstSounds(heard_ms, bench);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const BenchOptions bench = parseOptions(argc, argv);
    if (!bench.error.empty()) {
        std::fprintf(stderr, "%s\n", bench.error.c_str());
        return 2;
    }
    takeSigintBack();
    OutsideStop outside;
    const int status = measure(outside, bench);
    if (outside.signal() != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "live bench: ended by SIG%s from outside\n",
                     sigabbrev_np(outside.signal()));
        signals::dieBySignal(outside.signal());
    }
    return status;
}
