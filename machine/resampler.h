#pragma once
// Streaming sample-rate conversion (libsoxr, high quality) with a constant, known lag.
//
// soxr hands its output over in blocks, so at any moment part of what went in has not yet
// come out. That shortfall is measured once at construction (the largest delay soxr reports
// while fed one sample at a time) and the output is preceded by that many zeros. From then
// on, whatever was written in, at least round(written * output / input) samples can be read:
// the caller can take exactly the samples its clock asks for, and the output is the input
// delayed by latencySamples().
#include <cstddef>
#include <cstdint>
#include <vector>

struct soxr;

namespace machine {

class Resampler {
public:
    Resampler(int input_rate_hz, int output_rate_hz);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    int latencySamples() const { return latency_samples_; }

    void write(const int16_t* in, size_t count);
    size_t available() const { return ready_.size() - read_index_; }
    // Takes up to count samples, returns how many; the rest of out is left alone.
    size_t read(float* out, size_t count);

private:
    soxr* soxr_;
    int latency_samples_;
    std::vector<float> input_;
    std::vector<float> output_;
    std::vector<float> ready_;
    size_t read_index_ = 0;
};

}  // namespace machine
