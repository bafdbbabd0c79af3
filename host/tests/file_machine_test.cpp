#include "host/file_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <utility>
#include <vector>

namespace host {
namespace {

constexpr machine::Nanoseconds kMs = 1'000'000;

struct CountingSink final : machine::AudioSink {
    void writeSamples(const int16_t*, size_t count) override {
        samples += static_cast<int64_t>(count);
    }
    int64_t samples = 0;
};

struct WriteLog final : machine::RegisterWriteObserver {
    void registerWritten(machine::Nanoseconds at, uint8_t reg, uint8_t value) override {
        writes.push_back({at, reg, value});
    }
    struct Write {
        machine::Nanoseconds at;
        uint8_t reg;
        uint8_t value;
        bool operator==(const Write&) const = default;
    };
    std::vector<Write> writes;
};

TEST(FileMachine, DelaysRenderExactlyTheirSpanAtOnce) {
    CountingSink sink;
    FileMachine pc(&sink);
    for (int pass = 0; pass < 1000; ++pass)
        pc.delayMs(18);
    EXPECT_EQ(pc.now(), 18'000 * kMs);
    // The stream trails by the resampler's lag, well under 50 ms ...
    EXPECT_LE(sink.samples, 1000 * 864);
    EXPECT_GT(sink.samples, 1000 * 864 - 2400);
    // ... until the rest of the time played is let out: 18 ms at 48000 Hz a pass, exactly.
    pc.finishAudio();
    EXPECT_EQ(sink.samples, 1000 * 864);
}

struct KeepingSink final : machine::AudioSink {
    void writeSamples(const int16_t* from, size_t count) override {
        samples.insert(samples.end(), from, from + count);
    }
    std::vector<int16_t> samples;
};

size_t firstSoundingSample(const std::vector<int16_t>& samples) {
    size_t i = 0;
    while (i < samples.size() && std::abs(samples[i]) < 300)
        ++i;
    return i;
}

TEST(FileMachine, SoundMadeAtATimeLandsAtThatSampleAndTheStreamEndsWithTheTime) {
    KeepingSink sink;
    FileMachine pc(&sink);
    pc.delayMs(180);
    pc.speakerOn(1193);  // 1000 Hz
    pc.delayMs(180);
    pc.speakerOff();
    pc.finishAudio();
    EXPECT_EQ(sink.samples.size(), 360u * 48);
    size_t onset = firstSoundingSample(sink.samples);
    // The edge is band-limited: it may begin to rise a few samples early, never late.
    EXPECT_LE(onset, 180u * 48);
    EXPECT_GE(onset, 180u * 48 - 8);
}

TEST(FileMachine, TheStreamEndsAtZeroFadedOverItsLastFiveMs) {
    KeepingSink sink;
    FileMachine pc(&sink);
    pc.speakerOn(1193);  // still sounding when the audio is finished
    for (int pass = 0; pass < 5; ++pass)
        pc.delayMs(18);
    pc.finishAudio();
    const auto& out = sink.samples;
    ASSERT_EQ(out.size(), 5u * 864);
    EXPECT_EQ(out.back(), 0);
    const size_t fade_from = out.size() - 240;
    int loudest_before = 0;
    for (size_t i = fade_from - 48; i < fade_from; ++i)
        loudest_before = std::max(loudest_before, std::abs(int{out[i]}));
    EXPECT_GT(loudest_before, 5000) << "untouched before the last 5 ms";
}

TEST(FileMachine, WithoutASinkTimeStillPasses) {
    FileMachine pc(nullptr);
    pc.delayMs(1000);
    EXPECT_EQ(pc.now(), 1000 * kMs);
    EXPECT_EQ(pc.clockTicks(), 18);  // 18.2 ticks a second, and a clock read's step
}

TEST(FileMachine, ClockReadsLetTimePassSoBusyWaitsEnd) {
    FileMachine pc(nullptr);
    int32_t start = pc.clockTicks();
    int64_t reads = 0;
    while (pc.clockTicks() < start + 2 && reads < 1'000'000)
        ++reads;
    EXPECT_LT(reads, 1'000'000);
    // Two ticks are about 110 ms, reached in steps of 100 us.
    EXPECT_NEAR(static_cast<double>(pc.now()), 2 / 18.2 * 1e9, 60 * kMs);
}

TEST(FileMachine, RegisterWritesAreSeenWithTheirTime) {
    WriteLog log;
    FileMachine pc(nullptr);
    pc.addRegisterWriteObserver(&log);
    pc.writePort(0x388, 0xA0);
    pc.writePort(0x389, 0x03);
    pc.delayMs(18);
    pc.writePort(0x388, 0xB0);
    pc.writePort(0x389, 0x32);
    ASSERT_EQ(log.writes.size(), 2u);
    EXPECT_EQ(log.writes[0], (WriteLog::Write{0, 0xA0, 0x03}));
    EXPECT_EQ(log.writes[1], (WriteLog::Write{18 * kMs, 0xB0, 0x32}));
}

TEST(FileMachine, TheTimeListenerHearsEveryDelay) {
    FileMachine pc(nullptr);
    std::vector<machine::Nanoseconds> heard;
    pc.setTimeListener([&](machine::Nanoseconds at) { heard.push_back(at); });
    pc.delayMs(18);
    pc.delayMs(0);
    pc.delayMs(7);
    EXPECT_EQ(heard, (std::vector<machine::Nanoseconds>{18 * kMs, 18 * kMs, 25 * kMs}));
}

TEST(FileMachine, NoKeyUnlessTheStopConditionHolds) {
    FileMachine pc(nullptr);
    EXPECT_FALSE(pc.keyWaiting());
    bool full = false;
    pc.setStopCondition([&] { return full; });
    EXPECT_FALSE(pc.keyWaiting());
    full = true;
    EXPECT_TRUE(pc.keyWaiting());
    EXPECT_EQ(pc.stoppingSignal(), 0);
}

void earlierHandler(int) {}

class FileMachineSignals : public testing::TestWithParam<int> {};

TEST_P(FileMachineSignals, ASignalReadsAsAKeyAndTheOldHandlerReturnsAfterwards) {
    int signal_number = GetParam();
    struct sigaction earlier {};
    earlier.sa_handler = earlierHandler;
    sigemptyset(&earlier.sa_mask);
    struct sigaction saved {};
    sigaction(signal_number, &earlier, &saved);
    {
        FileMachine pc(nullptr);
        EXPECT_FALSE(pc.keyWaiting());
        std::raise(signal_number);  // the process lives on: the handler only takes note
        EXPECT_TRUE(pc.keyWaiting());
        EXPECT_EQ(pc.stoppingSignal(), signal_number);
    }
    struct sigaction now {};
    sigaction(signal_number, nullptr, &now);
    EXPECT_EQ(now.sa_handler, earlierHandler);
    sigaction(signal_number, &saved, nullptr);

    FileMachine fresh(nullptr);  // a new render starts without the old signal
    EXPECT_FALSE(fresh.keyWaiting());
}

INSTANTIATE_TEST_SUITE_P(StopSignals, FileMachineSignals,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT));

// Two machines at once (a render inside a render, or one made while another runs): making
// the second neither loses nor resets the first one's signal, and each keeps its own.
TEST(FileMachine, EachMachineKeepsItsOwnSignal) {
    FileMachine first(nullptr);
    std::raise(SIGTERM);
    {
        FileMachine second(nullptr);
        EXPECT_EQ(first.stoppingSignal(), SIGTERM);
        EXPECT_TRUE(first.keyWaiting());
        EXPECT_EQ(second.stoppingSignal(), 0);
        EXPECT_FALSE(second.keyWaiting());
        std::raise(SIGINT);  // the newest machine takes it
        EXPECT_EQ(second.stoppingSignal(), SIGINT);
        EXPECT_EQ(first.stoppingSignal(), SIGTERM);
    }
    EXPECT_EQ(first.stoppingSignal(), SIGTERM);
    EXPECT_TRUE(first.keyWaiting());
}

}  // namespace
}  // namespace host
