/*
 * Checks that EndingFade passes a stream to its sink unchanged except for the last 5 ms, which
 * fall to 0. The newest 240 samples stay held until finish() releases them faded, so the cases
 * look at the sink before and after that call. The input has a constant magnitude, so a change in
 * level can only come from the fade.
 */
#include "machine/ending_fade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "machine/tests/test_signals.h"

namespace machine {
namespace {

using testing::CollectingSink;

constexpr int kRate = 48000;
constexpr size_t kFadeSamples = 240;  // 5 ms at 48 kHz

// A loud square wave of 100 samples a period, so that every sample is far from 0.
std::vector<int16_t> loudWave(size_t count) {
    std::vector<int16_t> wave(count);
    for (size_t i = 0; i < count; ++i)
        wave[i] = (i / 50) % 2 ? int16_t{-20000} : int16_t{20000};
    return wave;
}

struct FadeCase {
    const char* what;
    size_t length;
    size_t chunk;
};

class EndingFadeTable : public ::testing::TestWithParam<FadeCase> {};

TEST_P(EndingFadeTable, KeepsTheLengthAndFadesOnlyTheLastFiveMsToZero) {
    const FadeCase& c = GetParam();
    CollectingSink sink;
    EndingFade fade(sink, kRate);
    ASSERT_EQ(fade.fadeSamples(), kFadeSamples);
    const auto in = loudWave(c.length);
    // The last write takes what is left: 5000 samples in chunks of 239 are 20 full writes and one
    // of 220. A chunk of 0 would never end the loop.
    for (size_t at = 0; at < in.size(); at += c.chunk)
        fade.writeSamples(in.data() + at, std::min(c.chunk, in.size() - at));
    // A stream shorter than the fade is held whole: with 100 samples the sink stays empty until
    // finish(), and the fade starts at sample 0.
    const size_t held = std::min(c.length, kFadeSamples);
    EXPECT_EQ(sink.samples_.size(), c.length - held) << c.what << ": the end is held back";
    fade.finish();
    const auto& out = sink.samples_;
    ASSERT_EQ(out.size(), c.length) << c.what;
    const size_t fade_from = c.length - held;
    EXPECT_TRUE(
        std::equal(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(fade_from), out.begin()))
        << c.what << ": untouched before the fade";
    EXPECT_EQ(out.back(), 0) << c.what;
    // Absolute values hide the wave's sign flips every 50 samples; the extra 1 leaves room for
    // rounding.
    for (size_t i = fade_from + 1; i < c.length; ++i) {
        ASSERT_LE(std::abs(out[i]), std::abs(out[i - 1]) + 1) << c.what << " at " << i;
        ASSERT_LE(std::abs(out[i]), std::abs(in[i])) << c.what << " at " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EndingFadeTable,
                         ::testing::Values(FadeCase{"one large write", 10000, 10000},
                                           FadeCase{"18 ms passes", 864 * 20, 864},
                                           FadeCase{"single samples", 3000, 1},
                                           FadeCase{"chunks just under the fade", 5000, 239},
                                           FadeCase{"chunks of exactly the fade", 4800, 240},
                                           FadeCase{"a stream shorter than the fade", 100, 7}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(EndingFade, AfterFinishANewStreamPassesFromItsStart) {
    CollectingSink sink;
    EndingFade fade(sink, kRate);
    const auto in = loudWave(1000);
    fade.writeSamples(in.data(), in.size());
    fade.finish();
    fade.finish();  // nothing held: nothing more
    ASSERT_EQ(sink.samples_.size(), 1000u);
    // The second stream lands behind the first 1000 samples: 760 pass at once, 240 are held.
    fade.writeSamples(in.data(), in.size());
    ASSERT_EQ(sink.samples_.size(), 2000u - kFadeSamples);
    EXPECT_TRUE(std::equal(in.begin(), in.end() - kFadeSamples, sink.samples_.begin() + 1000));
}

}  // namespace
}  // namespace machine
