#include "machine/pc_speaker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace machine {

namespace {

constexpr int kHalfWidth = PcSpeaker::kStepHalfWidthSamples;
constexpr int kTablePhases = 512;  // table points per sample
constexpr int kTableSize = 2 * kHalfWidth * kTablePhases + 1;
// The step's band edge, as a fraction of the sample rate: the Blackman window's transition
// band then ends close to the Nyquist frequency.
constexpr double kCutoffPerSample = 0.42;

// The rise of a unit band-limited step from x = -kHalfWidth to x = +kHalfWidth samples
// around its edge: the running integral of a Blackman-windowed sinc, normalised to end at 1.
std::array<float, kTableSize> makeStepTable() {
    std::vector<double> integral(kTableSize);
    double sum = 0;
    double previous = 0;
    for (int i = 0; i < kTableSize; ++i) {
        const double x = static_cast<double>(i - kHalfWidth * kTablePhases) / kTablePhases;
        const double w = 2 * std::numbers::pi * (x + kHalfWidth) / (2 * kHalfWidth);
        const double window = 0.42 - 0.5 * std::cos(w) + 0.08 * std::cos(2 * w);
        const double arg = 2 * std::numbers::pi * kCutoffPerSample * x;
        const double sinc = x == 0 ? 1.0 : std::sin(arg) / arg;
        const double kernel = 2 * kCutoffPerSample * sinc * window;
        if (i > 0)
            sum += (kernel + previous) / 2 / kTablePhases;
        integral[i] = sum;
        previous = kernel;
    }
    std::array<float, kTableSize> table{};
    for (int i = 0; i < kTableSize; ++i)
        table[i] = static_cast<float>(integral[i] / sum);
    return table;
}

const std::array<float, kTableSize>& stepTable() {
    static const std::array<float, kTableSize> table = makeStepTable();
    return table;
}

// The band-limited step minus the ideal one, at x samples after the edge (|x| <= kHalfWidth).
float stepResidual(double x) {
    const double position = (x + kHalfWidth) * kTablePhases;
    const int index = static_cast<int>(position);
    const double frac = position - index;
    const auto& table = stepTable();
    const double rise =
        index + 1 < kTableSize ? table[index] + frac * (table[index + 1] - table[index]) : 1.0;
    return static_cast<float>(rise - (x >= 0 ? 1.0 : 0.0));
}

int64_t nextPowerOfTwo(int64_t n) {
    int64_t power = 1;
    while (power < n)
        power *= 2;
    return power;
}

}  // namespace

PcSpeaker::PcSpeaker(int rate_hz, int delay_samples)
    : units_per_sample_(platform::kPitClockHz), units_per_pit_count_(rate_hz),
      delay_samples_(delay_samples < kMinimumDelaySamples ? kMinimumDelaySamples : delay_samples),
      pending_(nextPowerOfTwo(delay_samples_ + kHalfWidth + 2), 0.0f),
      pending_mask_(static_cast<int64_t>(pending_.size()) - 1) {
    stepTable();
}

void PcSpeaker::start(uint16_t pit_divisor) {
    const uint32_t counts = pit_divisor == 0 ? 65536 : pit_divisor;
    // The fundamental is at or above Nyquist when counts / clock <= 2 / rate.
    if (static_cast<int64_t>(counts) * units_per_pit_count_ <= 2 * units_per_sample_) {
        stop();
        return;
    }
    high_counts_ = (counts + 1) / 2;
    low_counts_ = counts / 2;
    if (sounding_)
        return;
    sounding_ = true;
    const int64_t now_units = next_sample_ * units_per_sample_;
    stepTo(now_units, +1);
    next_edge_units_ = now_units + halfWaveUnits();
}

void PcSpeaker::stop() {
    sounding_ = false;
    if (level_ != 0)
        stepTo(next_sample_ * units_per_sample_, 0);
}

int64_t PcSpeaker::halfWaveUnits() const {
    return (level_ > 0 ? high_counts_ : low_counts_) * units_per_pit_count_;
}

void PcSpeaker::toggle() {
    stepTo(next_edge_units_, -level_);
    next_edge_units_ += halfWaveUnits();
}

void PcSpeaker::stepTo(int64_t at_units, int level) {
    const float delta = static_cast<float>(level - level_);
    level_ = level;
    const int64_t base = at_units / units_per_sample_;
    const double frac = static_cast<double>(at_units % units_per_sample_) / units_per_sample_;
    for (int offset = -kHalfWidth + 1; offset <= kHalfWidth; ++offset) {
        pending_[(base + offset) & pending_mask_] += delta * stepResidual(offset - frac);
    }
    // The step's last residual lands at base + kHalfWidth and leaves delay_samples_ later.
    quiet_from_ = std::max(quiet_from_, base + kHalfWidth + delay_samples_ + 1);
}

void PcSpeaker::render(float* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const int64_t sample = next_sample_++;
        const int64_t sample_units = sample * units_per_sample_;
        while (sounding_ && next_edge_units_ <= sample_units)
            toggle();
        pending_[sample & pending_mask_] += static_cast<float>(level_);
        float& ready = pending_[(sample - delay_samples_) & pending_mask_];
        out[i] = ready;
        ready = 0.0f;
    }
}

}  // namespace machine
