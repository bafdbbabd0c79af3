#include "machine/emulated_time.h"

#include <gtest/gtest.h>

namespace machine {
namespace {

// timeOfSample is the first time at which samplesAt reaches a sample count: exactly there,
// and one nanosecond earlier still a sample short.
TEST(EmulatedTime, TimeOfSampleIsWhereSamplesAtReachesIt) {
    const int rates[] = {48000, 44100, 49716, 22050, 8000};
    const int64_t samples[] = {
        1, 2, 23, 24, 25, 47'999, 48'000, 48'001, 44'100, 49'716, 1'000'000'007, int64_t{1} << 40};
    for (const int rate : rates) {
        EXPECT_EQ(timeOfSample(0, rate), 0) << rate << " Hz";
        for (const int64_t sample : samples) {
            const Nanoseconds at = timeOfSample(sample, rate);
            EXPECT_EQ(samplesAt(at, rate), sample) << sample << " at " << rate << " Hz";
            EXPECT_EQ(samplesAt(at - 1, rate), sample - 1) << sample << " at " << rate << " Hz";
        }
    }
}

}  // namespace
}  // namespace machine
