#include "machine/pc_speaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "machine/tests/test_signals.h"

namespace machine {
namespace {

using testing::risingCrossingHz;
using testing::toneAmplitude;

constexpr int kRate = 48000;
constexpr int kDelay = PcSpeaker::kMinimumDelaySamples;

std::vector<float> render(PcSpeaker& speaker, size_t count) {
    std::vector<float> out(count);
    speaker.render(out.data(), out.size());
    return out;
}

struct PitchCase {
    uint16_t divisor;
    double hz;
};

class SpeakerPitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P(SpeakerPitch, SquareWaveHasTheTimersFrequency) {
    const PitchCase& c = GetParam();
    PcSpeaker speaker(kRate, kDelay);
    speaker.start(c.divisor);
    const auto out = render(speaker, 4 * kRate);
    EXPECT_NEAR(risingCrossingHz(out, kRate / 10, out.size(), kRate), c.hz, c.hz * 1e-5)
        << "divisor " << c.divisor;
    const auto [low, high] = std::minmax_element(out.begin() + kRate / 10, out.end());
    // A band-limited jump from -1 to +1 overshoots by about 9 % of 2 (Gibbs), a little more
    // where the ringing of neighbouring edges adds up.
    EXPECT_GT(*high, 1.1f);
    EXPECT_LT(*high, 1.3f);
    EXPECT_LT(*low, -1.1f);
    EXPECT_GT(*low, -1.3f);
}

INSTANTIATE_TEST_SUITE_P(Divisors, SpeakerPitch,
                         ::testing::Values(PitchCase{2711, 1193181.0 / 2711},  // A4, odd
                                           PitchCase{2712, 1193181.0 / 2712},
                                           PitchCase{119, 1193181.0 / 119},  // 10 kHz
                                           PitchCase{0, 1193181.0 / 65536},  // 0 means 65536
                                           PitchCase{65535, 1193181.0 / 65535}),
                         [](const auto& info) {
                             return "divisor" + std::to_string(info.param.divisor);
                         });

TEST(PcSpeaker, OddDivisorIsHighOneCountLongerThanLow) {
    // Divisor 61 is high for 31 counts and low for 30, so the wave's mean is 1/61; an even
    // divisor's is 0. The band-limited edges keep the mean exactly.
    for (uint16_t divisor : {61, 62}) {
        PcSpeaker speaker(kRate, kDelay);
        speaker.start(divisor);
        const auto out = render(speaker, kRate);
        double sum = 0;
        for (float s : out)
            sum += s;
        EXPECT_NEAR(sum / kRate, divisor % 2 ? 1.0 / divisor : 0.0, 2e-4) << divisor;
    }
}

TEST(PcSpeaker, HighTonesDoNotAlias) {
    // 10026.7 Hz: its 3rd harmonic (30080 Hz) would fold to 17920 Hz and its 5th (50134 Hz)
    // to 2134 Hz, at 1/3 and 1/5 of the fundamental if the edges were not band-limited;
    // band-limited they stay 80 dB below it.
    const double hz = 1193181.0 / 119;
    PcSpeaker speaker(kRate, kDelay);
    speaker.start(119);
    const auto out = render(speaker, kRate);
    const double fundamental = toneAmplitude(out, 0, out.size(), hz, kRate);
    EXPECT_NEAR(fundamental, 4 / std::numbers::pi, 0.1);
    for (double harmonic : {3.0, 5.0, 7.0}) {
        const double folded = std::abs(kRate - std::fmod(harmonic * hz, kRate));
        EXPECT_LT(toneAmplitude(out, 0, out.size(), folded, kRate), fundamental * 1e-4)
            << "harmonic " << harmonic << " folded to " << folded << " Hz";
    }
}

TEST(PcSpeaker, StopSilencesExactlyAfterTheStepTail) {
    PcSpeaker speaker(kRate, kDelay);
    EXPECT_EQ(render(speaker, 1000), std::vector<float>(1000, 0.0f)) << "silent before start";
    speaker.start(1000);
    render(speaker, 1234);
    speaker.stop();
    const auto out = render(speaker, kRate);
    const std::vector<float> tail(out.begin() + kDelay + PcSpeaker::kStepHalfWidthSamples,
                                  out.end());
    EXPECT_EQ(tail, std::vector<float>(tail.size(), 0.0f));
}

TEST(PcSpeaker, QuietOnceTheTailHasGoneAndSkippingIsLikeRenderingZeros) {
    PcSpeaker rendered(kRate, 900);
    PcSpeaker skipped(kRate, 900);
    EXPECT_TRUE(rendered.quiet()) << "before any start";
    for (PcSpeaker* speaker : {&rendered, &skipped}) {
        speaker->start(1000);
        EXPECT_FALSE(speaker->quiet());
        render(*speaker, 777);
        speaker->stop();
    }
    // The stop's step reaches kStepHalfWidthSamples past it and leaves 900 samples later.
    const auto tail = render(rendered, 900 + PcSpeaker::kStepHalfWidthSamples);
    EXPECT_FALSE(rendered.quiet());
    EXPECT_NE(tail, std::vector<float>(tail.size(), 0.0f));
    render(rendered, 1);
    EXPECT_TRUE(rendered.quiet());
    render(skipped, 900 + PcSpeaker::kStepHalfWidthSamples + 1);
    ASSERT_TRUE(skipped.quiet());
    EXPECT_EQ(render(rendered, 1234), std::vector<float>(1234, 0.0f));
    skipped.skip(1234);
    for (PcSpeaker* speaker : {&rendered, &skipped})
        speaker->start(2711);
    EXPECT_EQ(render(skipped, 5000), render(rendered, 5000));
}

TEST(PcSpeaker, ToneAtOrAboveNyquistIsSilent) {
    // 1193181 / 49 = 24350 Hz, above 24 kHz; 1193181 / 50 = 23864 Hz is not.
    PcSpeaker above(kRate, kDelay);
    above.start(49);
    EXPECT_EQ(render(above, 4800), std::vector<float>(4800, 0.0f));
    PcSpeaker below(kRate, kDelay);
    below.start(50);
    const auto out = render(below, 4800);
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.5f);
}

TEST(PcSpeaker, OutputIsTheSameWhateverTheChunkSizes) {
    PcSpeaker whole(kRate, 900);
    PcSpeaker chunked(kRate, 900);
    whole.start(1357);
    chunked.start(1357);
    const auto expected = render(whole, 30000);
    std::vector<float> got;
    for (size_t chunk = 1; got.size() < expected.size(); chunk = chunk * 3 % 1009 + 1) {
        const auto part = render(chunked, std::min(chunk, expected.size() - got.size()));
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got, expected);
}

TEST(PcSpeaker, OutputTrailsByTheDelay) {
    for (int delay : {kDelay, 900}) {
        PcSpeaker speaker(kRate, delay);
        speaker.start(2000);
        const auto out = render(speaker, 2000);
        // The step's midpoint lands exactly at the delay.
        EXPECT_NEAR(out[delay], 0.5f, 1e-3f) << delay;
        EXPECT_LT(out[delay - 1], 0.4f) << delay;
        EXPECT_GT(out[delay + 1], 0.6f) << delay;
        EXPECT_LT(std::abs(out[delay - kDelay]), 1e-6f) << "nothing before the step's reach";
    }
}

TEST(PcSpeaker, NewDivisorWhileSoundingKeepsThePhase) {
    PcSpeaker speaker(kRate, kDelay);
    speaker.start(4800);  // 248.6 Hz: 96.55 samples per half wave
    render(speaker, 50);
    speaker.start(2400);
    const auto out = render(speaker, 2000);
    // The first half wave keeps its old length: the first fall is near sample 96.5 + delay.
    size_t fall = 0;
    for (size_t i = 1; i < out.size() && fall == 0; ++i) {
        if (out[i - 1] >= 0 && out[i] < 0)
            fall = i + 50;
    }
    EXPECT_NEAR(static_cast<double>(fall), 96.5 + kDelay, 1.5);
    EXPECT_NEAR(risingCrossingHz(out, 500, out.size(), kRate), 1193181.0 / 2400, 0.1);
}

}  // namespace
}  // namespace machine
