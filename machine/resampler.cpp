#include "machine/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

namespace machine {

namespace {

constexpr size_t kOutputBlock = 4096;
// Enough single-sample writes to see several of soxr's processing blocks complete.
constexpr int kProbeInputSamples = 8192;
// Covers the rounding of the caller's sample counts and of the measured delay.
constexpr int kLatencyMarginSamples = 2;

using SoxrHandle = std::unique_ptr<soxr, void (*)(soxr*)>;

// libsoxr does not check every allocation of its set-up, and crashes when one fails; this
// much memory (its filter tables and buffers take about 300 kB) must be there first.
constexpr size_t kSoxrSetUpRoom = 4 << 20;

void ensureRoomForSoxr() {
    void* volatile room = std::malloc(kSoxrSetUpRoom);  // volatile: the test is not optimised away
    if (room == nullptr)
        throw std::bad_alloc();
    std::free(room);
}

SoxrHandle createSoxr(int input_rate_hz, int output_rate_hz) {
    ensureRoomForSoxr();
    // 16 bits of precision keep aliases about 110 dB down; the passband ends at 80 % of the
    // output's Nyquist frequency (19.2 kHz at 48 kHz). Against the default 20-bit, 91 %
    // filter this costs a quarter fewer instructions (measured at 49716 -> 48000 Hz), and
    // the block sizes hold back about 460 output samples.
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_16_BITQ, 0);
    quality.passband_end = 0.8;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_min_dft_size = 10;
    runtime.log2_large_dft_size = 12;
    soxr_error_t error = nullptr;
    SoxrHandle resampler(
        soxr_create(input_rate_hz, output_rate_hz, 1, &error, &io, &quality, &runtime),
        soxr_delete);
    if (error != nullptr)
        throw std::runtime_error(std::string("cannot create resampler: ") + error);
    return resampler;
}

struct Processed {
    size_t used = 0;
    size_t produced = 0;
};

// One soxr_process call that throws rather than report a failure, or make no progress on
// input it was given (a caller that waits for the input to be taken would spin forever).
Processed processChecked(Resampler::ProcessCall process, soxr* resampler, const int16_t* in,
                         size_t count, float* out, size_t room) {
    Processed done;
    const char* error = process(resampler, in, count, &done.used, out, room, &done.produced);
    if (error != nullptr)
        throw std::runtime_error(std::string("resampling failed: ") + error);
    done.used = std::min(done.used, count);
    done.produced = std::min(done.produced, room);
    if (count > 0 && done.used == 0 && done.produced == 0)
        throw std::runtime_error("resampling failed: the resampler took and gave nothing");
    return done;
}

// The most output soxr holds back at any moment, in whole output samples.
int measureLatencySamples(int input_rate_hz, int output_rate_hz, Resampler::ProcessCall process) {
    SoxrHandle probe = createSoxr(input_rate_hz, output_rate_hz);
    const int16_t silence = 0;
    float out[kOutputBlock];
    double largest_delay = 0;
    for (int i = 0; i < kProbeInputSamples; ++i) {
        processChecked(process, probe.get(), &silence, 1, out, kOutputBlock);
        largest_delay = std::max(largest_delay, soxr_delay(probe.get()));
    }
    return static_cast<int>(std::ceil(largest_delay)) + kLatencyMarginSamples;
}

}  // namespace

// The probe runs before the resampler itself is made, and every handle is owned, so a
// constructor that throws leaves nothing behind.
Resampler::Resampler(int input_rate_hz, int output_rate_hz, ProcessCall process)
    : process_(process != nullptr ? process : soxr_process),
      latency_samples_(measureLatencySamples(input_rate_hz, output_rate_hz, process_)),
      soxr_(createSoxr(input_rate_hz, output_rate_hz)), block_(kOutputBlock),
      ready_(latency_samples_, 0.0f) {}

Resampler::~Resampler() = default;

void Resampler::write(const int16_t* in, size_t count) {
    // soxr takes a null input as the end of the stream, so an empty write must not reach it.
    if (count == 0)
        return;
    const int16_t* next = in;
    size_t left = count;
    for (;;) {
        const Processed done =
            processChecked(process_, soxr_.get(), next, left, block_.data(), block_.size());
        ready_.insert(ready_.end(), block_.begin(),
                      block_.begin() + static_cast<std::ptrdiff_t>(done.produced));
        next += done.used;
        left -= done.used;
        if (left == 0 && done.produced < block_.size())
            return;
    }
}

size_t Resampler::read(float* out, size_t count) {
    const size_t taken = std::min(count, available());
    std::copy_n(ready_.begin() + static_cast<std::ptrdiff_t>(read_index_), taken, out);
    read_index_ += taken;
    // Drop what has been read once it outweighs what is left, so the buffer stays small.
    if (read_index_ > kOutputBlock && read_index_ * 2 > ready_.size()) {
        ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(read_index_));
        read_index_ = 0;
    }
    return taken;
}

}  // namespace machine
