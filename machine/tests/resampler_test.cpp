#include "machine/resampler.h"

#include <gtest/gtest.h>

#include <soxr.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "machine/emulated_time.h"
#include "machine/tests/test_signals.h"

namespace machine {
namespace {

constexpr int kIn = 49716;
constexpr int kOut = 48000;
constexpr double kFullScale = 32768;  // the output is in fractions of the 16-bit input's range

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
        worst = std::max(worst, std::abs(out[k] * kFullScale -
                                         10000 * std::sin(2 * std::numbers::pi * 1000 * t)));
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
    const double kept = testing::toneAmplitude(out, begin, out.size(), 3001.5, kOut) * kFullScale;
    EXPECT_NEAR(kept, 5000, 50);
    // 24500 Hz would fold to 23500 Hz: it stays more than 90 dB below what is kept.
    const double folded = testing::toneAmplitude(out, begin, out.size(), 23500, kOut) * kFullScale;
    EXPECT_LT(folded, 5000 * std::pow(10.0, -90.0 / 20));
}

// Stands in for soxr_process: passes through, or fails in one of the ways soxr can.
enum class ProcessFault { None, Error, NoProgress };
ProcessFault g_fault = ProcessFault::None;

const char* faultyProcess(soxr* resampler, const void* in, size_t in_count, size_t* used, void* out,
                          size_t out_room, size_t* produced) {
    switch (g_fault) {
    case ProcessFault::Error:
        return "injected failure";
    case ProcessFault::NoProgress:
        *used = 0;
        *produced = 0;
        return nullptr;
    case ProcessFault::None:
        break;
    }
    return soxr_process(resampler, in, in_count, used, out, out_room, produced);
}

TEST(Resampler, ProcessingFaultsThrowInsteadOfLooping) {
    const struct {
        const char* what;
        ProcessFault fault;
    } cases[] = {{"soxr reports an error", ProcessFault::Error},
                 {"soxr takes nothing and gives nothing", ProcessFault::NoProgress}};
    for (const auto& c : cases) {
        g_fault = ProcessFault::None;
        Resampler resampler(kIn, kOut, faultyProcess);
        const auto in = sine(0, 1000);
        resampler.write(in.data(), in.size());
        g_fault = c.fault;
        EXPECT_THROW(resampler.write(in.data(), in.size()), std::runtime_error) << c.what;
        // Faults while measuring the latency end the constructor, leaking nothing (the
        // sanitizer build checks the leak).
        EXPECT_THROW(Resampler(kIn, kOut, faultyProcess), std::runtime_error) << c.what;
    }
    g_fault = ProcessFault::None;
}

TEST(Resampler, RatesSoxrRefusesThrow) {
    for (int bad_rate : {0, -48000})
        EXPECT_THROW(Resampler(kIn, bad_rate), std::runtime_error) << bad_rate;
}

}  // namespace
}  // namespace machine
