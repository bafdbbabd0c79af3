#pragma once
// Streaming sample-rate conversion (libsoxr) with a constant, known lag.
//
// soxr hands its output over in blocks, so at any moment part of what went in has not yet
// come out. That shortfall is measured once at construction (the largest delay soxr reports
// while fed one sample at a time) and the output is preceded by that many zeros. From then
// on, whatever was written in, at least round(written * output / input) samples can be read:
// the caller can take exactly the samples its clock asks for, and the output is the input
// delayed by latencySamples().
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct soxr;

namespace machine {

class Resampler {
public:
    // soxr_process's signature, so that a test can stand in a failing one.
    using ProcessCall = const char* (*)(soxr*, const void* in, size_t in_count, size_t* used,
                                        void* out, size_t out_room, size_t* produced);

    // Throws std::runtime_error when soxr refuses the rates.
    Resampler(int input_rate_hz, int output_rate_hz, ProcessCall process = nullptr);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    int latencySamples() const { return latency_samples_; }

    // Throws std::runtime_error when soxr fails or stops making progress.
    void write(const int16_t* in, size_t count);
    size_t available() const { return ready_.size() - read_index_; }
    // Takes up to count samples, as fractions of the 16-bit input's full scale (32768 in
    // is 1.0 out); returns how many; the rest of out is left alone.
    size_t read(float* out, size_t count);

private:
    ProcessCall process_;
    int latency_samples_;
    std::unique_ptr<soxr, void (*)(soxr*)> soxr_;
    std::vector<float> block_;  // soxr's output, before it joins the ready queue
    std::vector<float> ready_;
    size_t read_index_ = 0;
};

}  // namespace machine
