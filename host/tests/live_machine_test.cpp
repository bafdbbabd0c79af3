#include "host/audio_output.h"
#include "host/live_machine.h"
#include "host/stderr_silenced.h"
#include "testsupport/captured_stderr.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using machine::Nanoseconds;
using std::chrono::steady_clock;

constexpr Nanoseconds kMs = 1'000'000;
// Emulated time runs at most this far ahead of what is heard.
constexpr Nanoseconds kMostLead = 300 * kMs;

// Ticks of a clock at 18.2 Hz after t of emulated time.
int32_t ticksAt(Nanoseconds t) {
    return static_cast<int32_t>(std::floor(t * 18.2 / 1e9));
}

double secondsSince(steady_clock::time_point start) {
    return std::chrono::duration<double>(steady_clock::now() - start).count();
}

// Whoever runs the tests, the machine sees no terminal: no key unless a test makes one.
class StdinFromDevNull : public host::OnDevNull {
public:
    StdinFromDevNull() : OnDevNull(STDIN_FILENO, O_RDONLY) {}
};

// The live machine on SDL's dummy driver: real pacing, no sound card needed.
class LiveMachineOnDummyAudio : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::string reason;
        live_ = host::openLiveMachine(reason);
        ASSERT_NE(live_, nullptr) << reason;
        live_->setTimeListener([this](Nanoseconds now) { times_.push_back(now); });
    }
    void TearDown() override {
        live_.reset();
        unsetenv("SDL_AUDIODRIVER");
    }

    StdinFromDevNull no_terminal_;
    std::unique_ptr<host::LiveMachine> live_;
    std::vector<Nanoseconds> times_;
};

TEST_F(LiveMachineOnDummyAudio, EachDelayAdvancesEmulatedTimeByExactlyItsLength) {
    const uint16_t delays_ms[] = {18, 1, 0, 250, 18, 7, 65};
    Nanoseconds expected = 0;
    for (const uint16_t delay_ms : delays_ms) {
        live_->delayMs(delay_ms);
        expected += delay_ms * kMs;
        ASSERT_EQ(live_->now(), expected) << "after a delay of " << delay_ms << " ms";
    }
    EXPECT_EQ(times_.size(), std::size(delays_ms)) << "the time listener is told after each delay";
}

// 900 ms of audio in passes or in one long delay: the queue may hold a few tens of ms and
// the dummy device runs a little fast, but a run that took no time would not be paced
// (or would have dropped audio).
TEST_F(LiveMachineOnDummyAudio, DelaysKeepPaceWithTheAudioDevice) {
    struct Case {
        const char* name;
        int count;
        uint16_t delay_ms;
    };
    for (const Case c : {Case{"passes", 50, 18}, Case{"one long delay", 1, 900}}) {
        SCOPED_TRACE(c.name);
        const auto start = steady_clock::now();
        for (int i = 0; i < c.count; ++i)
            live_->delayMs(c.delay_ms);
        EXPECT_GT(secondsSince(start), 0.45);
        EXPECT_LT(secondsSince(start), 5.0);
    }
}

TEST_F(LiveMachineOnDummyAudio, ClockTicksFollowEmulatedTime) {
    for (int pass = 0; pass < 20; ++pass)
        live_->delayMs(18);
    const Nanoseconds before = live_->now();
    const int32_t ticks = live_->clockTicks();
    const Nanoseconds after = live_->now();
    EXPECT_GE(ticks, ticksAt(before));
    EXPECT_LE(ticks, ticksAt(after));
    // A clock read tops the queue up to the lead (a few hundred ms), no further.
    EXPECT_LE(after - before, kMostLead);
    EXPECT_LE(live_->outputLatency(), kMostLead) << "a clock read ran far ahead of the device";
}

// A loop that waits on the clock alone, as the tick wait does, must see it rise.
TEST_F(LiveMachineOnDummyAudio, WaitingOnTheClockEnds) {
    const int32_t goal = live_->clockTicks() + 3;
    const auto start = steady_clock::now();
    while (live_->clockTicks() < goal)
        ASSERT_LT(secondsSince(start), 5.0) << "clock stuck";
    EXPECT_GE(live_->now(), static_cast<Nanoseconds>(std::ceil(3 / 18.2 * 1e9)));
    EXPECT_GT(secondsSince(start), 0.05) << "the clock ran without pacing";
}

TEST_F(LiveMachineOnDummyAudio, StopNowDropsTheQueueAtOnce) {
    live_->delayMs(20);  // less than the pre-fill: the device has not taken any of it yet
    const Nanoseconds with_queue = live_->outputLatency();
    const auto start = steady_clock::now();
    live_->stopNow();
    EXPECT_LT(secondsSince(start), 0.1);
    EXPECT_NEAR(static_cast<double>(with_queue - live_->outputLatency()), 20.0 * kMs, 21'000)
        << "the 20 ms queued were not all dropped";
    live_->stopNow();  // a second stop does no harm
}

TEST_F(LiveMachineOnDummyAudio, AfterStopNowNothingMoreIsPlayed) {
    for (int pass = 0; pass < 5; ++pass)
        live_->delayMs(18);
    live_->stopNow();
    const auto start = steady_clock::now();
    live_->delayMs(100);  // the player's clean-up may still let time pass
    live_->drain();
    EXPECT_LT(secondsSince(start), 0.1) << "paced or drained a stopped device";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(live_->outputLatency(), 100 * kMs) << "the device took audio after the stop";
}

TEST_F(LiveMachineOnDummyAudio, DrainPlaysTheQueueOutAndReturns) {
    for (int pass = 0; pass < 10; ++pass)
        live_->delayMs(18);
    const auto start = steady_clock::now();
    live_->drain();
    EXPECT_LT(secondsSince(start), 2.0);
    const Nanoseconds after_drain = live_->outputLatency();
    live_->stopNow();
    EXPECT_EQ(live_->outputLatency(), after_drain) << "drain left audio in the queue";
}

TEST_F(LiveMachineOnDummyAudio, DrainOfAShortTuneStillPlaysIt) {
    live_->delayMs(5);  // less than the pre-fill: the device has not started yet
    const auto start = steady_clock::now();
    live_->drain();
    EXPECT_LT(secondsSince(start), 2.0);
    EXPECT_GT(secondsSince(start), 0.004) << "the queued audio was not played";
}

TEST_F(LiveMachineOnDummyAudio, ASignalStopsLikeAKeyAndCutsTheDrainShort) {
    EXPECT_FALSE(live_->keyWaiting());
    live_->delayMs(250);
    raise(SIGTERM);
    EXPECT_TRUE(live_->keyWaiting());
    EXPECT_EQ(live_->stoppingSignal(), SIGTERM);
    const auto start = steady_clock::now();
    live_->drain();
    EXPECT_LT(secondsSince(start), 0.1) << "drain ignored the signal";
}

// A real device behind a count of what it has taken from its queue, as of the machine's
// last look at the queue: the device's own progress, whatever the wall clock does. The count
// holds until a clear(), which drops what was queued.
class TakenCount final : public host::AudioOutput {
public:
    explicit TakenCount(std::unique_ptr<host::AudioOutput> device)
        : AudioOutput(device->layout()), device_(std::move(device)) {}
    void queue(const int16_t* samples, size_t count) override {
        device_->queue(samples, count);
        queued_ += count;
    }
    size_t queuedSamples() const override {
        const size_t waiting = device_->queuedSamples();
        taken_when_looked_ = queued_ - waiting;
        return waiting;
    }
    void start() override {
        device_->start();
        noteStarted(true);
    }
    void pause() override {
        device_->pause();
        noteStarted(false);
    }
    void clear() override {
        device_->clear();
        noteStarted(false);
    }

    Nanoseconds takenWhenLooked() const {
        return static_cast<Nanoseconds>(taken_when_looked_) * machine::kNanosecondsPerSecond /
               device_->rateHz();
    }

private:
    std::unique_ptr<host::AudioOutput> device_;
    size_t queued_ = 0;
    mutable size_t taken_when_looked_ = 0;
};

// The status line shows what is being heard: emulated time less the queue and the device.
// It moves as the device takes audio, not as the tune is rendered: on a busy machine the
// device falls behind the wall clock, and what is heard with it.
TEST_F(LiveMachineOnDummyAudio, TheTimeListenerIsGivenTheTimeBeingHeard) {
    live_.reset();
    std::string reason;
    auto device = host::openAudioOutput(machine::kOutputRateHz, reason);
    ASSERT_NE(device, nullptr) << reason;
    auto counted = std::make_unique<TakenCount>(std::move(device));
    const TakenCount& taken = *counted;
    live_ = host::openLiveMachine(std::move(counted), reason);
    ASSERT_NE(live_, nullptr) << reason;
    std::vector<Nanoseconds> taken_at;  // as each time was told
    live_->setTimeListener([&](Nanoseconds now) {
        times_.push_back(now);
        taken_at.push_back(taken.takenWhenLooked());
    });

    live_->delayMs(18);
    EXPECT_EQ(times_.back(), 0) << "nothing is heard while the queue is pre-filled";
    for (int pass = 0; pass < 30; ++pass)  // past the pre-fill: the device plays
        live_->delayMs(18);
    const Nanoseconds offset_at_start = times_.back() - taken_at.back();
    for (int pass = 0; pass < 60; ++pass) {
        live_->delayMs(18);
        const Nanoseconds heard = times_.back();
        ASSERT_GE(heard, times_[times_.size() - 2]) << "the heard time went back";
        const Nanoseconds lag = live_->now() - heard;
        ASSERT_GT(lag, 20 * kMs) << "the queued audio was counted as heard";
        ASSERT_LE(lag, kMostLead + 25 * kMs);
        // Heard time and the device's progress differ by the device's buffer and the audio
        // held before the queue, which stay put (but for rounding to whole samples).
        ASSERT_NEAR(static_cast<double>(heard - taken_at.back()),
                    static_cast<double>(offset_at_start), 1.0 * kMs)
            << "pass " << pass << ": the heard time does not follow the device";
    }
}

TEST_F(LiveMachineOnDummyAudio, PortsReachTheFmChip) {
    // The chip's status reads 0 with no timer flag set; the empty bus would answer 0xFF.
    live_->writePort(0x388, 0x04);
    live_->writePort(0x389, 0x80);
    EXPECT_EQ(live_->readPort(0x388) & 0xE0, 0);
}

// Time that passes only while the live machine sleeps: each sleep takes its whole span at
// once, unless a descriptor it watches is readable already (a stop signal), which ends a real
// sleep at once too. No test on it waits in real time.
class FakeTime {
public:
    steady_clock::time_point now() const { return now_; }
    Nanoseconds elapsed() const { return (now_ - kStart).count(); }
    host::LiveClock clock() {
        return {[this] { return now_; },
                [this](pollfd* fds, nfds_t count, std::chrono::nanoseconds span) {
                    const int ready = poll(fds, count, 0);
                    if (ready == 0)
                        now_ += span;
                    return ready;
                }};
    }

private:
    // Any moment but the clock's epoch, which the machine takes for "never".
    static constexpr steady_clock::time_point kStart =
        steady_clock::time_point(std::chrono::hours(1));
    steady_clock::time_point now_ = kStart;
};

// A device that takes nothing from its queue, as a stalled sound server would; it notes
// how much was queued whenever it was started. Given a start-up time, it is only late: from
// that long after its first start it plays its queue at its rate, as a sound server that
// takes a while to start a stream does.
class StalledDevice final : public host::AudioOutput {
public:
    static constexpr int kRateHz = 48000;
    static constexpr int kBufferSamples = 1024;
    static constexpr int kReserveSamples = kRateHz * 80 / 1000;

    StalledDevice(const FakeTime& time, std::vector<size_t>& queued_at_starts,
                  std::chrono::milliseconds start_up = std::chrono::milliseconds::max(),
                  int rate_hz = kRateHz, int start_samples = 0)
        : AudioOutput(Layout{rate_hz, kBufferSamples, kReserveSamples, start_samples}), time_(time),
          queued_at_starts_(queued_at_starts), start_up_(start_up) {}
    void queue(const int16_t*, size_t count) override { queued_ += count; }
    size_t queuedSamples() const override {
        if (!started() || start_up_ == std::chrono::milliseconds::max())
            return queued_;
        const auto playing = time_.now() - first_start_ - start_up_;
        const auto played = static_cast<size_t>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::nanoseconds>(playing).count() * rateHz() /
                   machine::kNanosecondsPerSecond));
        return queued_ > played ? queued_ - played : 0;
    }
    void start() override {
        if (queued_at_starts_.empty())
            first_start_ = time_.now();
        noteStarted(true);
        queued_at_starts_.push_back(queued_);
        start_times_.push_back(time_.elapsed());
    }
    void pause() override { noteStarted(false); }
    void clear() override {
        dropped_.push_back(queued_);
        drop_times_.push_back(time_.elapsed());
        pause();
        queued_ = 0;
    }

    // When each start and each clear() came, and how much each clear() dropped.
    const std::vector<Nanoseconds>& startTimes() const { return start_times_; }
    const std::vector<Nanoseconds>& dropTimes() const { return drop_times_; }
    const std::vector<size_t>& dropped() const { return dropped_; }

private:
    const FakeTime& time_;
    std::vector<size_t>& queued_at_starts_;
    std::chrono::milliseconds start_up_;
    steady_clock::time_point first_start_{};
    size_t queued_ = 0;
    std::vector<Nanoseconds> start_times_;
    std::vector<Nanoseconds> drop_times_;
    std::vector<size_t> dropped_;
};

class LiveMachineOnStalledDevice : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        auto device = std::make_unique<StalledDevice>(time_, queued_at_starts_);
        device_ = device.get();
        live_ = host::openLiveMachine(std::move(device), reason, time_.clock());
        ASSERT_NE(live_, nullptr) << reason;
    }

    StdinFromDevNull no_terminal_;
    FakeTime time_;
    std::vector<size_t> queued_at_starts_;
    StalledDevice* device_ = nullptr;
    std::unique_ptr<host::LiveMachine> live_;
};

// The live machine's figures for StalledDevice (1024-sample buffer, 80 ms reserve).
constexpr Nanoseconds kDeviceBuffer = StalledDevice::kBufferSamples * 1'000'000'000LL / 48000;
constexpr Nanoseconds kRefillLevel = kDeviceBuffer + 80 * kMs;
constexpr Nanoseconds kBurst = 150 * kMs;
constexpr Nanoseconds kLead = kRefillLevel + kBurst;
constexpr Nanoseconds kFadeHold = 5 * kMs;  // the ending fade holds back the last 5 ms
constexpr Nanoseconds kStallTimeout = 2000 * kMs;
constexpr Nanoseconds kDrainAllowance = 1000 * kMs;
constexpr size_t kLargestBacklogSamples = 48000;  // 1 s

Nanoseconds samplesToNanos(size_t samples) {
    return static_cast<Nanoseconds>(samples) * 1'000'000'000LL / 48000;
}

// Nothing moves until the device has taken nothing for kStallTimeout; from then on emulated
// time goes on at the wall clock's pace: (emulated - wall) stays put but for a lead and a
// pass (a burst, and the pre-fill in whole passes once the queue is dropped). The queue grows, is
// dropped past 1 s, and the device is started again only once pre-filled.
TEST_F(LiveMachineOnStalledDevice, PassesGoOnAtTheWallClocksPaceAndTheQueueIsPrefilledAgain) {
    constexpr Nanoseconds kPass = 18 * kMs;
    Nanoseconds found_stalled_at = -1;
    Nanoseconds pace_offset = 0;              // emulated less wall time, once stalled
    for (int pass = 0; pass < 100; ++pass) {  // 1.8 s
        live_->delayMs(kPass / kMs);
        const Nanoseconds offset = live_->now() - time_.elapsed();
        if (found_stalled_at < 0 && time_.elapsed() > 0) {
            found_stalled_at = time_.elapsed();
            pace_offset = offset;
        }
        if (found_stalled_at >= 0) {
            ASSERT_LE(std::abs(offset - pace_offset), kLead + kPass) << "pass " << pass;
        }
    }
    EXPECT_GE(found_stalled_at, kStallTimeout);
    EXPECT_LE(found_stalled_at, kStallTimeout + 2 * kDeviceBuffer);
    ASSERT_EQ(device_->startTimes().size(), 2u) << "the overgrown queue was not dropped once";
    EXPECT_EQ(device_->startTimes()[0], 0) << "the pre-fill took time";
    ASSERT_EQ(device_->dropped().size(), 1u);
    EXPECT_GT(device_->dropped()[0], kLargestBacklogSamples);
    EXPECT_EQ(device_->startTimes()[1], device_->dropTimes()[0])
        << "the pre-fill after the drop took time";
    for (const size_t queued : queued_at_starts_)
        EXPECT_GE(samplesToNanos(queued), kRefillLevel - kFadeHold)
            << "started short of the refill level";
    for (const size_t queued : queued_at_starts_)
        EXPECT_LT(samplesToNanos(queued), kRefillLevel + 20 * kMs)
            << "rendered the whole lead before the device started";
}

// A loop on the clock alone ends, and the clock rises at the wall clock's pace.
TEST_F(LiveMachineOnStalledDevice, WaitingOnTheClockEnds) {
    live_->delayMs(300);
    const int32_t goal = live_->clockTicks() + 5;
    const Nanoseconds offset_before = live_->now() - time_.elapsed();
    int reads = 0;
    while (live_->clockTicks() < goal)
        ASSERT_LT(++reads, 1000) << "clock stuck";
    EXPECT_GE(ticksAt(live_->now()), goal);
    EXPECT_GE(time_.elapsed(), kStallTimeout);
    EXPECT_LE(std::abs(live_->now() - time_.elapsed() - offset_before), kBurst)
        << "the clock ran ahead of the wall clock";
}

// The drain waits for the queue to play plus kDrainAllowance, then gives up and drops it.
TEST_F(LiveMachineOnStalledDevice, DrainGivesUpAndSilences) {
    live_->delayMs(400);
    const Nanoseconds before = time_.elapsed();
    live_->drain();
    ASSERT_EQ(device_->dropped().size(), 1u);
    EXPECT_NEAR(static_cast<double>(time_.elapsed() - before),
                static_cast<double>(samplesToNanos(device_->dropped()[0]) + kDrainAllowance), 1000)
        << "the drain did not give up when due";
    EXPECT_EQ(device_->queuedSamples(), 0u) << "the queue was not dropped";
    EXPECT_FALSE(device_->started());
}

// A sound server may take about a second to start taking a new stream. That is a late
// device, not a stalled one: nothing is dropped and the tune waits for it, keeping no more
// than the lead queued.
TEST(LiveMachineOnALateDevice, NothingIsDroppedWhileTheDeviceStartsUp) {
    const StdinFromDevNull no_terminal;
    FakeTime time;
    std::vector<size_t> starts;
    std::string reason;
    constexpr auto kStartUp = std::chrono::milliseconds(1000);
    auto live = host::openLiveMachine(std::make_unique<StalledDevice>(time, starts, kStartUp),
                                      reason, time.clock());
    ASSERT_NE(live, nullptr) << reason;
    for (int pass = 0; pass < 50; ++pass)  // 0.9 s
        live->delayMs(18);
    EXPECT_EQ(starts.size(), 1u) << "the queue was dropped while the device started up";
    const Nanoseconds start_up = std::chrono::nanoseconds(kStartUp).count();
    EXPECT_GE(time.elapsed(), start_up + 900 * kMs - kLead) << "did not wait for the device";
    EXPECT_LE(time.elapsed(), start_up + 900 * kMs) << "waited longer than the device took";
}

// An output that starts safely on less than its buffer and reserve (a sound server's stream,
// which keeps a buffer of its own) is started as soon as the queue holds that much, and the
// rest of the lead is rendered before the machine first waits.
TEST(LiveMachineOnADeviceWithALowerStartLevel, StartsThereAndStillFillsTheLead) {
    const StdinFromDevNull no_terminal;
    FakeTime time;
    std::vector<size_t> starts;
    std::string reason;
    constexpr Nanoseconds kStartLevel = 50 * kMs;
    constexpr Nanoseconds kPass = 18 * kMs;
    auto owned = std::make_unique<StalledDevice>(
        time, starts, std::chrono::milliseconds::max(), StalledDevice::kRateHz,
        static_cast<int>(kStartLevel * StalledDevice::kRateHz / 1'000'000'000LL));
    const StalledDevice* device = owned.get();
    auto live = host::openLiveMachine(std::move(owned), reason, time.clock());
    ASSERT_NE(live, nullptr) << reason;
    size_t queued_at_first_wait = 0;
    for (int pass = 0; pass < 40 && queued_at_first_wait == 0; ++pass) {
        live->delayMs(kPass / kMs);
        if (time.elapsed() > 0)
            queued_at_first_wait = device->queuedSamples();
    }
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_GE(samplesToNanos(starts[0]), kStartLevel - kFadeHold) << "started short of it";
    EXPECT_LT(samplesToNanos(starts[0]), kStartLevel + kPass) << "waited past its start level";
    EXPECT_GE(samplesToNanos(queued_at_first_wait), kLead - kFadeHold)
        << "waited before the lead was rendered";
}

// A device that takes its queue at its rate once started, and whose sound is heard a fixed
// latency after it takes it, as a sound server's sink plays what it mixed a while before:
// queuedSamples() is what it has still to take, unheardSamples() what is still to be heard.
// It notes what it still had to take whenever the machine refilled its queue (the first
// queue() after time moved on: time here moves only while the machine sleeps). The tests on
// it never let it run dry before the end.
class DeviceHeardLater final : public host::AudioOutput {
public:
    static constexpr int kRateHz = 48000;
    static constexpr int kReserveSamples = kRateHz * 200 / 1000;

    DeviceHeardLater(const FakeTime& time, Nanoseconds latency)
        : AudioOutput(Layout{kRateHz, 0, kReserveSamples, 0}), time_(time),
          latency_samples_(static_cast<size_t>(latency * kRateHz / 1'000'000'000LL)) {}
    void queue(const int16_t*, size_t count) override {
        if (started() && time_.now() != last_queued_at_)
            queued_at_refills_.push_back(queuedSamples());
        last_queued_at_ = time_.now();
        queued_ += count;
    }
    size_t queuedSamples() const override { return queued_ - std::min(queued_, taken()); }
    size_t unheardSamples() const override {
        const size_t taken_and_heard = taken() > latency_samples_ ? taken() - latency_samples_ : 0;
        return queued_ - std::min(queued_, taken_and_heard);
    }
    void start() override {
        started_at_ = time_.now();
        noteStarted(true);
    }
    void pause() override {
        taken_before_ = taken();
        noteStarted(false);
    }
    void clear() override {
        noteStarted(false);
        queued_ = 0;
        taken_before_ = 0;
    }

    const std::vector<size_t>& queuedAtRefills() const { return queued_at_refills_; }

private:
    // Samples taken since the first start, also past the end of the queue.
    size_t taken() const {
        if (!started())
            return taken_before_;
        const auto playing =
            std::chrono::duration_cast<std::chrono::nanoseconds>(time_.now() - started_at_);
        return taken_before_ +
               static_cast<size_t>(playing.count() * kRateHz / machine::kNanosecondsPerSecond);
    }

    const FakeTime& time_;
    const size_t latency_samples_;
    size_t queued_ = 0;
    size_t taken_before_ = 0;  // before the last start
    steady_clock::time_point started_at_{};
    steady_clock::time_point last_queued_at_{};
    std::vector<size_t> queued_at_refills_;
};

// A sound server's sink may play what it takes a good 100 ms later. The machine refills by
// what the device has still to take, so the reserve is there whenever the device asks; what is
// heard, and when the drain is over, count the latency too.
class LiveMachineOnADeviceHeardLater : public ::testing::Test {
protected:
    static constexpr Nanoseconds kLatency = 150 * kMs;
    static constexpr Nanoseconds kReserve = 200 * kMs;
    static constexpr Nanoseconds kPass = 18 * kMs;

    void SetUp() override {
        std::string reason;
        auto device = std::make_unique<DeviceHeardLater>(time_, kLatency);
        device_ = device.get();
        live_ = host::openLiveMachine(std::move(device), reason, time_.clock());
        ASSERT_NE(live_, nullptr) << reason;
        live_->setTimeListener([this](Nanoseconds now) { heard_ = now; });
    }

    StdinFromDevNull no_terminal_;
    FakeTime time_;
    DeviceHeardLater* device_ = nullptr;
    std::unique_ptr<host::LiveMachine> live_;
    Nanoseconds heard_ = 0;
};

TEST_F(LiveMachineOnADeviceHeardLater, ItsLatencyDoesNotDelayTheRefill) {
    for (int pass = 0; pass < 150; ++pass)  // 2.7 s
        live_->delayMs(kPass / kMs);
    ASSERT_GE(device_->queuedAtRefills().size(), 10u) << "the machine did not wait for the device";
    // It wakes a little before the level is due (the fade holds the last 5 ms back, and a
    // wake-up comes 2 ms late at most); counted with the latency it would wake 150 ms later.
    for (const size_t queued : device_->queuedAtRefills()) {
        EXPECT_GE(samplesToNanos(queued), kReserve - kFadeHold - 3 * kMs);
        EXPECT_LE(samplesToNanos(queued), kReserve + 1 * kMs);
    }
}

TEST_F(LiveMachineOnADeviceHeardLater, TheHeardTimeCountsItsLatency) {
    for (int pass = 0; pass < 150; ++pass) {
        live_->delayMs(kPass / kMs);
        if (time_.elapsed() < kLatency + kReserve)
            continue;  // what is heard first comes once the start has played through
        const Nanoseconds lag = live_->now() - heard_;
        const Nanoseconds unheard = samplesToNanos(device_->unheardSamples());
        ASSERT_GE(unheard, kLatency + samplesToNanos(device_->queuedSamples()) - kMs);
        ASSERT_GE(lag, unheard) << "pass " << pass << ": counted as heard before it was";
        ASSERT_LE(lag, unheard + kFadeHold + kMs) << "pass " << pass;
        ASSERT_EQ(live_->outputLatency(), lag) << "pass " << pass;
    }
}

TEST_F(LiveMachineOnADeviceHeardLater, TheDrainLastsUntilTheLastSampleIsHeard) {
    for (int pass = 0; pass < 60; ++pass)
        live_->delayMs(kPass / kMs);
    const Nanoseconds unheard = samplesToNanos(device_->unheardSamples());
    const Nanoseconds before = time_.elapsed();
    live_->drain();
    EXPECT_EQ(device_->unheardSamples(), 0u) << "the drain ended before the end was heard";
    EXPECT_GE(time_.elapsed() - before, unheard);
    // The drain also plays what the fade and the resampler still held, a few ms.
    EXPECT_LE(time_.elapsed() - before, unheard + kFadeHold + 15 * kMs) << "waited past it";
}

// The resampler behind the software PC refuses a rate of 0; that is a reason, not a crash.
TEST(LiveMachineWithoutAudio, ARefusedOutputRateIsOneLineNotAnException) {
    const StdinFromDevNull no_terminal;
    std::vector<size_t> starts;
    std::string reason;
    std::unique_ptr<host::LiveMachine> live;
    FakeTime time;
    EXPECT_NO_THROW(
        live = host::openLiveMachine(
            std::make_unique<StalledDevice>(time, starts, std::chrono::milliseconds::max(), 0),
            reason));
    EXPECT_EQ(live, nullptr);
    EXPECT_EQ(reason.rfind("cannot open audio output: ", 0), 0u) << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
}

// Opening fails; the reason is one line and the audio libraries say nothing themselves.
TEST(LiveMachineWithoutAudio, FailsWithOneLineAndNoNoise) {
    struct Case {
        const char* driver;
        const char* alsa_config;  // nullptr: leave ALSA's configuration alone
    };
    // ALSA with an empty configuration has no default device, and its library complains
    // about that on standard error.
    const Case cases[] = {{"no-such-driver", nullptr}, {"alsa", "/dev/null"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        setenv("SDL_AUDIODRIVER", c.driver, 1);
        if (c.alsa_config)
            setenv("ALSA_CONFIG_PATH", c.alsa_config, 1);
        std::string reason;
        std::unique_ptr<host::LiveMachine> live;
        testsupport::CapturedStderr captured;
        live = host::openLiveMachine(reason);
        const std::string noise = captured.text();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("ALSA_CONFIG_PATH");
        EXPECT_EQ(live, nullptr);
        EXPECT_NE(reason.find("audio"), std::string::npos) << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
        EXPECT_NE(reason.back(), ' ') << reason;
        EXPECT_EQ(noise, "");
    }
}

}  // namespace
