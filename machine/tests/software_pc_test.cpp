#include "machine/software_pc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "machine/opl_core.h"
#include "machine/tests/test_signals.h"

namespace machine {
namespace {

using testing::CollectingSink;
using testing::risingCrossingHz;

constexpr Nanoseconds kMs = 1'000'000;

class CountingSink : public AudioSink {
public:
    void writeSamples(const int16_t*, size_t count) override { total += count; }
    int64_t total = 0;
};

void writeFm(SoftwarePc& pc, uint8_t reg, uint8_t value) {
    pc.writePort(0x388, reg);
    pc.writePort(0x389, value);
}

// Channel ch plays a pure sine at full level (modulator silent), block 4, F-number 515.
void keyOnSine(SoftwarePc& pc, int ch) {
    const uint8_t op = static_cast<uint8_t>(ch % 3 + 8 * (ch / 3));
    const uint8_t writes[][2] = {{0x20, 0x01}, {0x23, 0x01}, {0x40, 0x3F},
                                 {0x43, 0x00}, {0x63, 0xF0}, {0x83, 0x00},
                                 {0xC0, 0x00}, {0xA0, 0x03}, {0xB0, 0x32}};
    for (const auto& w : writes) {
        const bool channel_reg = w[0] >= 0xA0;
        writeFm(pc, static_cast<uint8_t>(w[0] + (channel_reg ? ch : op)), w[1]);
    }
}

struct CountCase {
    const char* what;
    int rate_hz;
    Nanoseconds first_span;
    int advances;
};

class SampleCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(SampleCount, SinkHoldsRoundedNowTimesRateAfterEveryAdvance) {
    // Spans cycle through odd lengths from first_span upward, so no two chunks have the
    // same rounding; the total must follow the absolute time, never the sum of chunks.
    const CountCase& c = GetParam();
    CountingSink sink;
    SoftwarePc pc(&sink, c.rate_hz);
    keyOnSine(pc, 0);
    pc.speakerOn(2711);
    Nanoseconds span = c.first_span;
    for (int i = 0; i < c.advances; ++i) {
        pc.advance(span);
        ASSERT_EQ(sink.total, samplesAt(pc.now(), c.rate_hz)) << c.what << " after advance " << i;
        if (c.first_span != 18 * kMs)
            span = span * 7 % 1'000'003 + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SampleCount,
    ::testing::Values(CountCase{"18 ms passes at 48 kHz", 48000, 18 * kMs, 2000},
                      CountCase{"18 ms passes at 44.1 kHz (793.8 samples each)", 44100, 18 * kMs,
                                2000},
                      CountCase{"odd spans of 1 ns to 1 ms at 48 kHz", 48000, 1, 20000},
                      CountCase{"odd spans of 1 ns to 1 ms at 44.1 kHz", 44100, 3, 20000},
                      CountCase{"odd spans at 8 kHz", 8000, 1, 20000}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(SoftwarePc, LongAdvanceRendersTheSameAsManyShortOnes) {
    CollectingSink whole;
    CollectingSink pieces;
    SoftwarePc a(&whole);
    SoftwarePc b(&pieces);
    for (SoftwarePc* pc : {&a, &b}) {
        keyOnSine(*pc, 0);
        pc->speakerOn(1500);
    }
    a.advance(1500 * kMs);
    for (Nanoseconds span = 1; b.now() < 1500 * kMs; span = span * 7 % 3'000'017 + 1) {
        b.advance(std::min(span, 1500 * kMs - b.now()));
    }
    ASSERT_EQ(whole.samples_.size(), pieces.samples_.size());
    EXPECT_EQ(whole.samples_, pieces.samples_);
}

TEST(SoftwarePc, FmNoteHasItsPitch) {
    // Block 4, F-number 515, multiplier 1: 515 * 49716 / 2^16 Hz.
    const double expected_hz = 515.0 * 49716 / 65536;
    CollectingSink sink;
    SoftwarePc pc(&sink);
    keyOnSine(pc, 1);
    for (int pass = 0; pass < 70; ++pass)
        pc.advance(18 * kMs + pass);
    const auto& out = sink.samples_;
    const double hz = risingCrossingHz(out, kOutputRateHz / 10, out.size(), kOutputRateHz);
    EXPECT_NEAR(hz, expected_hz, expected_hz * 1e-4);
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 5000);
}

TEST(SoftwarePc, SpeakerToneHasItsPitchAndStops) {
    CollectingSink sink;
    SoftwarePc pc(&sink);
    pc.advance(5 * kMs);
    pc.speakerOn(1193);  // 1000.15 Hz
    pc.advance(1200 * kMs);
    const size_t off_at = sink.samples_.size();
    pc.speakerOff();
    pc.advance(500 * kMs);
    const auto& out = sink.samples_;
    EXPECT_NEAR(risingCrossingHz(out, kOutputRateHz / 10, off_at, kOutputRateHz), 1193181.0 / 1193,
                0.01);
    // The sound lags by a fixed latency of well under 100 ms; after it, silence.
    const std::vector<int16_t> tail(out.begin() + off_at + kOutputRateHz / 10, out.end());
    EXPECT_EQ(tail, std::vector<int16_t>(tail.size(), 0));
}

TEST(SoftwarePc, SpeakerAndFmStayInStep) {
    // Both start at the same moment: their first sound leaves at the same sample.
    CollectingSink fm_sink;
    CollectingSink speaker_sink;
    SoftwarePc fm(&fm_sink);
    SoftwarePc speaker(&speaker_sink);
    fm.advance(7 * kMs);
    speaker.advance(7 * kMs);
    keyOnSine(fm, 0);
    speaker.speakerOn(100);
    fm.advance(100 * kMs);
    speaker.advance(100 * kMs);
    auto firstLoud = [](const std::vector<int16_t>& s) {
        return std::find_if(s.begin(), s.end(), [](int16_t v) { return std::abs(v) > 1000; }) -
               s.begin();
    };
    EXPECT_NEAR(firstLoud(fm_sink.samples_), firstLoud(speaker_sink.samples_), 24)
        << "within 0.5 ms";
}

TEST(SoftwarePc, SoundIsHeardAfterTheAudioLatency) {
    CollectingSink sink;
    SoftwarePc pc(&sink);
    EXPECT_EQ(SoftwarePc(nullptr).audioLatencySamples(), 0);
    const int latency = pc.audioLatencySamples();
    EXPECT_GT(latency, 0);
    EXPECT_LT(latency, kOutputRateHz / 20) << "under 50 ms";
    pc.advance(10 * kMs);
    pc.speakerOn(100);
    pc.advance(10 * kMs);
    pc.advanceByLatency();
    const auto first = std::find_if(sink.samples_.begin(), sink.samples_.end(),
                                    [](int16_t v) { return std::abs(v) > 1000; });
    ASSERT_NE(first, sink.samples_.end());
    EXPECT_NEAR(first - sink.samples_.begin(), samplesAt(10 * kMs, kOutputRateHz) + latency, 2);
}

// Advancing by the latency, from any time, at any rate, gives the sink exactly the latency's
// samples more than the time so far: the whole of its sound, and nothing after it.
TEST(SoftwarePc, AdvancingByTheLatencyLetsOutExactlyTheSoundSoFar) {
    const struct {
        int rate_hz;
        Nanoseconds at;
    } cases[] = {{48000, 0},           {48000, 18 * kMs},    {48000, 18 * kMs + 10'417},
                 {44100, 7 * kMs + 1}, {44100, 1'000 * kMs}, {22050, 333'333'333},
                 {49716, 5 * kMs + 3}};
    for (const auto& c : cases) {
        CountingSink sink;
        SoftwarePc pc(&sink, c.rate_hz);
        pc.advance(c.at);
        const int64_t before = samplesAt(pc.now(), c.rate_hz);
        pc.advanceByLatency();
        EXPECT_EQ(sink.total, before + pc.audioLatencySamples())
            << c.rate_hz << " Hz from " << c.at << " ns";
        EXPECT_EQ(samplesAt(pc.now() - 1, c.rate_hz), sink.total - 1)
            << "not a nanosecond further than needed, " << c.rate_hz << " Hz from " << c.at;
    }
    SoftwarePc silent(nullptr);
    silent.advance(5 * kMs);
    silent.advanceByLatency();
    EXPECT_EQ(silent.now(), 5 * kMs) << "with no sink there is nothing to let out";
}

TEST(SoftwarePc, ThreeFullVoicesAndTheSpeakerDoNotClip) {
    CollectingSink sink;
    SoftwarePc pc(&sink);
    // Three channels of the player's instrument with its carriers at full level.
    const uint8_t instrument[][2] = {{0x20, 0x21}, {0x23, 0x31}, {0x40, 0x4E}, {0x43, 0x00},
                                     {0x60, 0xF1}, {0x63, 0xF1}, {0x80, 0x11}, {0x83, 0x11}};
    writeFm(pc, 0x01, 0x20);
    for (int ch = 0; ch < 3; ++ch) {
        const uint8_t op = static_cast<uint8_t>(ch);
        for (const auto& w : instrument)
            writeFm(pc, static_cast<uint8_t>(w[0] + op), w[1]);
        writeFm(pc, static_cast<uint8_t>(0xC0 + ch), 0x06);
        // The same note on all three: their peaks coincide.
        writeFm(pc, static_cast<uint8_t>(0xA0 + ch), 0x03);
        writeFm(pc, static_cast<uint8_t>(0xB0 + ch), 0x32);
    }
    pc.speakerOn(3055);  // 390.6 Hz, close to the FM note so its peaks line up too
    pc.advance(3000 * kMs);
    const auto [low, high] = std::minmax_element(sink.samples_.begin(), sink.samples_.end());
    EXPECT_LT(*high, 32767);
    EXPECT_GT(*low, -32768);
    EXPECT_GT(*high, 20000) << "and they use most of the range";
}

TEST(SoftwarePc, FmCoreRunsOnlyOnceWrittenAndTheTimersAnswerWithoutIt) {
    CountingSink sink;
    SoftwarePc pc(&sink);
    // The driver's detection: timer 1 preset 0xFF, started, overflows after 80 us.
    writeFm(pc, 0x04, 0x60);
    writeFm(pc, 0x04, 0x80);
    EXPECT_EQ(pc.readPort(0x388) & 0xE0, 0x00);
    writeFm(pc, 0x02, 0xFF);
    writeFm(pc, 0x04, 0x21);
    pc.advance(81'000);
    EXPECT_EQ(pc.readPort(0x388) & 0xE0, 0xC0);
    writeFm(pc, 0x04, 0x60);
    writeFm(pc, 0x04, 0x80);
    // A speaker-only tune.
    for (int pass = 0; pass < 100; ++pass) {
        pc.speakerOn(static_cast<uint16_t>(1000 + pass));
        pc.advance(18 * kMs);
        pc.speakerOff();
    }
    EXPECT_EQ(pc.fmCoreSamplesGenerated(), 0);
    EXPECT_EQ(sink.total, samplesAt(pc.now(), kOutputRateHz));
    keyOnSine(pc, 0);
    const int64_t chip_samples_before = samplesAt(pc.now(), kChipRateHz);
    pc.advance(18 * kMs);
    EXPECT_EQ(pc.fmCoreSamplesGenerated(), samplesAt(pc.now(), kChipRateHz) - chip_samples_before)
        << "from the first write on the core runs for every chip sample";
    EXPECT_EQ(sink.total, samplesAt(pc.now(), kOutputRateHz));
}

TEST(SoftwarePc, FmStartedLateIsInStepAsIfItHadRunFromTheStart) {
    // In one PC a silent write reaches the core at time 0, so it runs from the start; in
    // the other the core first hears of the note itself: at once, at odd times, and where
    // chip and output samples meet (every 83.3 ms), where the filter's ringing ahead of
    // the note must still be there.
    const Nanoseconds key_on_times[] = {0, 1 * kMs, 1'234'567'891, 83'333'333, 166'666'667};
    for (Nanoseconds key_on : key_on_times) {
        CollectingSink early_sink;
        CollectingSink late_sink;
        SoftwarePc early(&early_sink);
        SoftwarePc late(&late_sink);
        writeFm(early, 0x20, 0x00);
        for (SoftwarePc* pc : {&early, &late}) {
            pc->advance(key_on);
            keyOnSine(*pc, 0);
            pc->advance(500 * kMs);
        }
        ASSERT_EQ(early.fmCoreSamplesGenerated(), samplesAt(early.now(), kChipRateHz));
        ASSERT_EQ(early_sink.samples_.size(), late_sink.samples_.size());
        int worst = 0;
        for (size_t i = 0; i < early_sink.samples_.size(); ++i)
            worst = std::max(worst, std::abs(early_sink.samples_[i] - late_sink.samples_[i]));
        // A shift by one output sample would differ by hundreds.
        EXPECT_LE(worst, 2) << "key on at " << key_on << " ns";
    }
}

TEST(SoftwarePc, FmSilenceIsAtZeroFromTheStartAndAfterANote) {
    CollectingSink sink;
    SoftwarePc pc(&sink);
    // The player's set-up: every register cleared, waveform select and rhythm mode on.
    for (int reg = 0x01; reg <= 0xF5; ++reg)
        writeFm(pc, static_cast<uint8_t>(reg), 0);
    writeFm(pc, 0x01, 0x20);
    writeFm(pc, 0xBD, 0x20);
    pc.advance(200 * kMs);
    const std::vector<int16_t> before(sink.samples_);
    EXPECT_EQ(before, std::vector<int16_t>(before.size(), 0)) << "no step at the start";
    keyOnSine(pc, 0);
    writeFm(pc, 0x83, 0x0F);  // fast release
    pc.advance(300 * kMs);
    writeFm(pc, 0xB0, 0x12);  // key off
    pc.advance(200 * kMs);
    // Cleared again, the chip rests at a small constant level (measured: 104, the core's
    // residue after a note); the output is taken back to 0.
    for (int reg = 0x01; reg <= 0xF5; ++reg)
        writeFm(pc, static_cast<uint8_t>(reg), 0);
    writeFm(pc, 0x01, 0x20);
    writeFm(pc, 0xBD, 0x20);
    const size_t rest_from = sink.samples_.size();
    pc.advance(3000 * kMs);
    const auto& out = sink.samples_;
    double sum = 0;
    for (size_t i = rest_from + kOutputRateHz; i < out.size(); ++i)
        sum += out[i];
    EXPECT_NEAR(sum / static_cast<double>(out.size() - rest_from - kOutputRateHz), 0.0, 0.01);
    const std::vector<int16_t> last_second(out.end() - kOutputRateHz, out.end());
    EXPECT_EQ(last_second, std::vector<int16_t>(last_second.size(), 0));
}

TEST(SoftwarePc, WithoutSinkTimeTimersAndClockStillRun) {
    const auto started = std::chrono::steady_clock::now();
    SoftwarePc pc(nullptr);
    writeFm(pc, 0x02, 0xFF);
    writeFm(pc, 0x04, 0x21);
    pc.speakerOn(1000);
    EXPECT_EQ(pc.readPort(0x388) & 0xE0, 0x00);
    pc.advance(81'000);
    EXPECT_EQ(pc.readPort(0x388) & 0xE0, 0xC0);
    for (int i = 0; i < 200'000; ++i)
        pc.advance(18 * kMs);  // an hour of tune
    EXPECT_EQ(pc.now(), 200'000 * 18 * kMs + 81'000);
    EXPECT_EQ(pc.clockTicks(), 65520);  // floor(3600.000081 s * 18.2)
    // Rendering an hour of audio would take many seconds; a bare clock takes milliseconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(SoftwarePc, ClockTicksAreFloorOfTimeTimes18Point2) {
    const struct {
        Nanoseconds at;
        int32_t ticks;
    } cases[] = {{0, 0},
                 {54'945'054, 0},  // 1 / 18.2 s is 54945054.9 ns
                 {54'945'055, 1},
                 {1'000'000'000, 18},
                 {10'000'000'000, 182},
                 {86'400'000'000'000, 1'572'480}};  // a day
    for (const auto& c : cases) {
        SoftwarePc pc(nullptr);
        pc.advance(c.at);
        EXPECT_EQ(pc.clockTicks(), c.ticks) << c.at << " ns";
    }
}

TEST(SoftwarePc, NegativeOrZeroSpanLeavesTimeAlone) {
    CountingSink sink;
    SoftwarePc pc(&sink);
    pc.advance(5 * kMs);
    pc.advance(0);
    pc.advance(-3 * kMs);
    EXPECT_EQ(pc.now(), 5 * kMs);
    EXPECT_EQ(sink.total, 240);
}

class Transcript : public RegisterWriteObserver {
public:
    void registerWritten(Nanoseconds at, uint8_t reg, uint8_t value) override {
        text << at << ' ' << std::hex << int{reg} << '=' << int{value} << std::dec << '\n';
    }
    std::ostringstream text;
};

TEST(SoftwarePc, ObserverSeesEveryDataWriteWithItsTime) {
    Transcript transcript;
    SoftwarePc pc(nullptr);
    pc.addRegisterWriteObserver(&transcript);
    writeFm(pc, 0xA1, 0x03);
    pc.advance(1500);
    pc.writePort(0x388, 0xB1);
    pc.readPort(0x388);
    pc.advance(20);
    pc.writePort(0x389, 0x32);
    pc.writePort(0x389, 0x12);  // the latch still selects 0xB1
    pc.writePort(0x38A, 0x77);  // no chip there
    pc.removeRegisterWriteObserver(&transcript);
    writeFm(pc, 0xB1, 0x00);
    EXPECT_EQ(transcript.text.str(), "0 a1=3\n1520 b1=32\n1520 b1=12\n");
}

TEST(SoftwarePc, EveryObserverSeesEveryWriteOnItsOwn) {
    Transcript first;
    Transcript second;
    SoftwarePc pc(nullptr);
    pc.addRegisterWriteObserver(&first);
    writeFm(pc, 0xA0, 0x41);
    pc.addRegisterWriteObserver(&second);
    pc.advance(7);
    writeFm(pc, 0xB0, 0x31);
    pc.removeRegisterWriteObserver(&first);
    writeFm(pc, 0xB0, 0x11);
    EXPECT_EQ(first.text.str(), "0 a0=41\n7 b0=31\n");
    EXPECT_EQ(second.text.str(), "7 b0=31\n7 b0=11\n");
}

// Channels 0 and 2 keyed on with a sine each, the speaker at 1000 Hz, on a PC where only
// the outputs in sounding may sound, for 300 ms.
std::vector<int16_t> renderVoices(SoftwarePc::Sounding sounding, Transcript* transcript) {
    CollectingSink sink;
    SoftwarePc pc(&sink);
    pc.setSounding(sounding);
    if (transcript != nullptr)
        pc.addRegisterWriteObserver(transcript);
    keyOnSine(pc, 0);
    keyOnSine(pc, 2);
    pc.speakerOn(1193);
    pc.advance(300 * kMs);
    return sink.samples_;
}

TEST(SoftwarePc, OutputsThatMayNotSoundAreNeverKeyedOnAndTheRestAddUp) {
    // A chip whose channels are all keyed off is not quite silent: each render carries the
    // core's floor of a few steps, so three renders added hold it three times.
    constexpr int kChipFloor = 4;
    const std::vector<int16_t> all = renderVoices({}, nullptr);
    const std::vector<int16_t> first = renderVoices({0b001, false}, nullptr);
    const std::vector<int16_t> third = renderVoices({0b100, false}, nullptr);
    const std::vector<int16_t> speaker = renderVoices({0, true}, nullptr);
    const std::vector<int16_t> none = renderVoices({0, false}, nullptr);
    ASSERT_EQ(first.size(), all.size());
    EXPECT_LE(*std::max_element(none.begin(), none.end()), kChipFloor);
    EXPECT_GE(*std::min_element(none.begin(), none.end()), -kChipFloor);
    EXPECT_GT(*std::max_element(first.begin(), first.end()), 5000);
    EXPECT_GT(*std::max_element(speaker.begin(), speaker.end()), 5000);
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_NEAR(first[i] + third[i] + speaker[i], all[i], 2 * kChipFloor + 2) << "sample " << i;
    Transcript seen;
    renderVoices({0b001, true}, &seen);
    // Channel 2's key-on write arrives without its key-on bit; channel 0's is untouched.
    EXPECT_NE(seen.text.str().find(" b0=32\n"), std::string::npos);
    EXPECT_NE(seen.text.str().find(" b2=12\n"), std::string::npos);
    EXPECT_EQ(seen.text.str().find(" b2=32\n"), std::string::npos);
}

TEST(SoftwarePc, AFadeOutScalesEachSampleByItsTimeToSilence) {
    // Time t is mixed as stream sample t * rate + lag.
    CollectingSink plain_sink;
    CollectingSink faded_sink;
    SoftwarePc plain(&plain_sink);
    SoftwarePc faded(&faded_sink);
    faded.setFadeOut(100 * kMs, 300 * kMs);
    const int64_t lag = plain.audioLatencySamples();
    for (SoftwarePc* pc : {&plain, &faded}) {
        pc->speakerOn(1193);
        pc->advance(400 * kMs);
    }
    const auto& in = plain_sink.samples_;
    const auto& out = faded_sink.samples_;
    ASSERT_EQ(in.size(), out.size());
    const int64_t start = kOutputRateHz / 10;
    const int64_t end = 3 * kOutputRateHz / 10;
    for (int64_t k = 0; k < static_cast<int64_t>(in.size()); ++k) {
        const int64_t at = k - lag;
        double gain = 1;
        if (at >= end)
            gain = 0;
        else if (at >= start)
            gain = 0.5 *
                   (1 + std::cos(std::numbers::pi * double(at + 1 - start) / double(end - start)));
        ASSERT_EQ(out[size_t(k)], static_cast<int16_t>(std::lrint(in[size_t(k)] * gain)))
            << "sample " << k;
    }
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 5000);
}

TEST(SoftwarePc, PortsOtherThanTheChipsAreOpenBus) {
    SoftwarePc pc(nullptr);
    EXPECT_EQ(pc.readPort(0x389), 0xFF);
    EXPECT_EQ(pc.readPort(0x201), 0xFF);
    EXPECT_EQ(pc.readPort(0x388), 0x00);
    EXPECT_EQ(pc.outputRateHz(), kOutputRateHz);
}

}  // namespace
}  // namespace machine
