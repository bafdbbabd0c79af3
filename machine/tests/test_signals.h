#pragma once
// Helpers shared by the machine tests: a sink that keeps what it gets, and measurements on
// a rendered signal.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "machine/software_pc.h"

namespace machine::testing {

class CollectingSink : public AudioSink {
public:
    void writeSamples(const int16_t* samples, size_t count) override {
        samples_.insert(samples_.end(), samples, samples + count);
    }
    std::vector<int16_t> samples_;
};

// The frequency of a periodic signal from its rising zero crossings, placed between samples
// by linear interpolation: (crossings - 1) periods between the first and the last.
template <typename Sample>
double risingCrossingHz(const std::vector<Sample>& signal, size_t begin, size_t end,
                        double rate_hz) {
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (size_t i = begin + 1; i < end; ++i) {
        const double before = signal[i - 1];
        const double after = signal[i];
        if (before < 0 && after >= 0) {
            const double at = static_cast<double>(i - 1) + before / (before - after);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    return (crossings - 1) * rate_hz / (last - first);
}

// The amplitude of the component at hz (Goertzel), over signal[begin, end), Hann-windowed.
template <typename Sample>
double toneAmplitude(const std::vector<Sample>& signal, size_t begin, size_t end, double hz,
                     double rate_hz) {
    const double n = static_cast<double>(end - begin);
    double re = 0;
    double im = 0;
    for (size_t i = begin; i < end; ++i) {
        const double k = static_cast<double>(i - begin);
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * k / n);
        const double phase = 2 * std::numbers::pi * hz * k / rate_hz;
        re += signal[i] * window * std::cos(phase);
        im += signal[i] * window * std::sin(phase);
    }
    return 4 * std::hypot(re, im) / n;  // the Hann window halves the sum
}

}  // namespace machine::testing
