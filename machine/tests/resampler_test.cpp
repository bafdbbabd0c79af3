#include "machine/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "machine/emulated_time.h"
#include "machine/tests/test_signals.h"

namespace machine {
namespace {

constexpr int kIn = 49716;
constexpr int kOut = 48000;

// A 1 kHz sine at the input rate, from sample first on.
std::vector<int16_t> sine(int64_t first, size_t count, double hz = 1000) {
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<int16_t>(
            std::lrint(10000 * std::sin(2 * std::numbers::pi * hz * (first + i) / kIn)));
    }
    return out;
}

TEST(Resampler, AlwaysHoldsTheSamplesTheClockAsksFor) {
    // Spans of time from 1 ns to 30 ms: after each, the input due at that time goes in and
    // the output due at that time must come out in full.
    for (int out_rate : {48000, 44100, 22050, 96000}) {
        Resampler resampler(kIn, out_rate);
        int64_t written = 0;
        int64_t read = 0;
        Nanoseconds at = 0;
        std::vector<float> out;
        for (Nanoseconds span = 1; at < 20 * kNanosecondsPerSecond;
             span = span * 7919 % 30'000'001 + 1) {
            at += span;
            const auto in = sine(written, samplesAt(at, kIn) - written);
            resampler.write(in.data(), in.size());
            written += static_cast<int64_t>(in.size());
            const int64_t due = samplesAt(at, out_rate) - read;
            out.resize(due);
            ASSERT_EQ(resampler.read(out.data(), due), static_cast<size_t>(due))
                << out_rate << " Hz at " << at << " ns";
            read += due;
        }
    }
}

TEST(Resampler, OutputIsTheInputDelayedByTheLatency) {
    Resampler resampler(kIn, kOut);
    const int latency = resampler.latencySamples();
    EXPECT_GT(latency, 0);
    EXPECT_LT(latency, kOut / 20) << "under 50 ms";
    const auto in = sine(0, kIn);
    resampler.write(in.data(), in.size());
    std::vector<float> out(resampler.available());
    ASSERT_GE(out.size(), static_cast<size_t>(kOut / 2));
    resampler.read(out.data(), out.size());
    for (int i = 0; i < latency; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    // Well after the start, sample k is the sine at (k - latency) / 48000 s.
    double worst = 0;
    for (size_t k = latency + 200; k < out.size(); ++k) {
        const double t = static_cast<double>(k - latency) / kOut;
        worst =
            std::max(worst, std::abs(out[k] - 10000 * std::sin(2 * std::numbers::pi * 1000 * t)));
    }
    EXPECT_LT(worst, 2.0) << "within two 16-bit steps of the ideal";
}

TEST(Resampler, KeepsPitchAndRemovesWhatCannotBeRepresented) {
    Resampler resampler(kIn, kOut);
    const auto in = sine(0, 2 * kIn, 3001.5);
    auto above = sine(0, 2 * kIn, 24500);  // above the output Nyquist frequency
    for (size_t i = 0; i < in.size(); ++i)
        above[i] = static_cast<int16_t>((in[i] + above[i]) / 2);
    resampler.write(above.data(), above.size());
    std::vector<float> out(resampler.available());
    resampler.read(out.data(), out.size());
    const size_t begin = resampler.latencySamples() + 1000;
    EXPECT_NEAR(testing::risingCrossingHz(out, begin, out.size(), kOut), 3001.5, 3001.5 * 1e-4);
    const double kept = testing::toneAmplitude(out, begin, out.size(), 3001.5, kOut);
    EXPECT_NEAR(kept, 5000, 50);
    // 24500 Hz would fold to 23500 Hz.
    EXPECT_LT(testing::toneAmplitude(out, begin, out.size(), 23500, kOut), 5);
}

}  // namespace
}  // namespace machine
