#pragma once
// Emulated time in nanoseconds and the conversions from it that must never drift: sample
// counts and tick counts are always computed from the absolute time, not summed per chunk.
#include <algorithm>
#include <cstdint>

#include "platform/pc_hardware.h"

namespace machine {

using Nanoseconds = int64_t;

constexpr Nanoseconds kNanosecondsPerSecond = 1'000'000'000;
constexpr Nanoseconds kNanosecondsPerMillisecond = 1'000'000;

// round(at * rate_hz / 1 s): the number of samples at rate_hz that lie before time at.
// Split into whole seconds and the rest so that the product cannot overflow.
constexpr int64_t samplesAt(Nanoseconds at, int rate_hz) {
    const int64_t seconds = at / kNanosecondsPerSecond;
    const int64_t rest_ns = at % kNanosecondsPerSecond;
    return seconds * rate_hz +
           (rest_ns * rate_hz + kNanosecondsPerSecond / 2) / kNanosecondsPerSecond;
}

// The earliest time before which sample samples at rate_hz lie (samplesAt's inverse): the
// first time at which samplesAt(time, rate_hz) == sample, for sample >= 0.
constexpr Nanoseconds timeOfSample(int64_t sample, int rate_hz) {
    const int64_t seconds = sample / rate_hz;
    const int64_t rest = sample % rate_hz;
    const int64_t rest_ns = rest * kNanosecondsPerSecond - kNanosecondsPerSecond / 2;
    // Rounded up, also when rest_ns is negative (C++ division rounds towards 0).
    const int64_t rest_ns_up = rest_ns >= 0 ? (rest_ns + rate_hz - 1) / rate_hz : rest_ns / rate_hz;
    return std::max<Nanoseconds>(0, seconds * kNanosecondsPerSecond + rest_ns_up);
}

// floor(at * 18.2 / 1 s), the PC's tick clock, split at whole clock periods so that the
// product cannot overflow.
constexpr int64_t clockTicksAt(Nanoseconds at) {
    constexpr Nanoseconds kPeriod_ns = platform::kClockPeriod_ms * kNanosecondsPerMillisecond;
    constexpr int64_t kTicks = platform::kClockTicksPerPeriod;
    return at / kPeriod_ns * kTicks + at % kPeriod_ns * kTicks / kPeriod_ns;
}

}  // namespace machine
