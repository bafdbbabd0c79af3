#include "machine/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace machine {

namespace {

constexpr size_t kOutputBlock = 4096;
// Enough single-sample writes to see several of soxr's processing blocks complete.
constexpr int kProbeInputSamples = 8192;
// Covers the rounding of the caller's sample counts and of the measured delay.
constexpr int kLatencyMarginSamples = 2;

soxr_t createSoxr(int input_rate_hz, int output_rate_hz) {
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // Smaller DFT blocks than the defaults: the same filter, but soxr holds back about 400
    // output samples instead of 890 (measured at 49716 -> 48000 Hz), for the same CPU time.
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_min_dft_size = 8;
    runtime.log2_large_dft_size = 10;
    soxr_error_t error = nullptr;
    soxr_t resampler =
        soxr_create(input_rate_hz, output_rate_hz, 1, &error, &io, &quality, &runtime);
    if (error != nullptr) {
        soxr_delete(resampler);
        throw std::runtime_error(std::string("cannot create resampler: ") + error);
    }
    return resampler;
}

// The most output soxr holds back at any moment, in whole output samples.
int measureLatencySamples(int input_rate_hz, int output_rate_hz) {
    soxr_t probe = createSoxr(input_rate_hz, output_rate_hz);
    const float silence = 0.0f;
    float out[kOutputBlock];
    double largest_delay = 0;
    for (int i = 0; i < kProbeInputSamples; ++i) {
        size_t used = 0;
        size_t produced = 0;
        soxr_process(probe, &silence, 1, &used, out, kOutputBlock, &produced);
        largest_delay = std::max(largest_delay, soxr_delay(probe));
    }
    soxr_delete(probe);
    return static_cast<int>(std::ceil(largest_delay)) + kLatencyMarginSamples;
}

}  // namespace

Resampler::Resampler(int input_rate_hz, int output_rate_hz)
    : soxr_(createSoxr(input_rate_hz, output_rate_hz)),
      latency_samples_(measureLatencySamples(input_rate_hz, output_rate_hz)), output_(kOutputBlock),
      ready_(latency_samples_, 0.0f) {}

Resampler::~Resampler() {
    soxr_delete(soxr_);
}

void Resampler::write(const int16_t* in, size_t count) {
    // soxr takes a null input as the end of the stream, so an empty write must not reach it.
    if (count == 0)
        return;
    input_.assign(in, in + count);
    const float* next = input_.data();
    size_t left = count;
    for (;;) {
        size_t used = 0;
        size_t produced = 0;
        soxr_process(soxr_, next, left, &used, output_.data(), output_.size(), &produced);
        ready_.insert(ready_.end(), output_.begin(), output_.begin() + produced);
        next += used;
        left -= used;
        if (left == 0 && produced < output_.size())
            return;
    }
}

size_t Resampler::read(float* out, size_t count) {
    const size_t taken = std::min(count, available());
    std::copy_n(ready_.begin() + read_index_, taken, out);
    read_index_ += taken;
    // Drop what has been read once it outweighs what is left, so the buffer stays small.
    if (read_index_ > kOutputBlock && read_index_ * 2 > ready_.size()) {
        ready_.erase(ready_.begin(), ready_.begin() + read_index_);
        read_index_ = 0;
    }
    return taken;
}

}  // namespace machine
