#pragma once
// A first-order high-pass of a few hertz, as the coupling capacitor on a sound card's
// output: it takes away a constant level (the FM chip's output rests a little off zero
// once its operators have sounded) and passes everything audible.
//
//   y[n] = x[n] - x[n-1] + pole * y[n-1],   pole = exp(-2 pi cutoff / rate)
#include <cmath>
#include <cstddef>
#include <numbers>

namespace machine {

class DcBlocker {
public:
    static constexpr double kCutoffHz = 5.0;

    explicit DcBlocker(int rate_hz)
        : pole_(static_cast<float>(std::exp(-2 * std::numbers::pi * kCutoffHz / rate_hz))) {}

    // The next output sample. Starts from rest: a stream that begins at 0 has no step.
    float step(float x) {
        last_out_ = x - last_in_ + pole_ * last_out_;
        last_in_ = x;
        return last_out_;
    }

    // Called now and then (once a block): a decay towards 0 would reach subnormal numbers,
    // which are slow; this far down it is 0 for any 16-bit output.
    void settle() {
        if (std::abs(last_out_) < kNegligible)
            last_out_ = 0;
    }

private:
    static constexpr float kNegligible = 1e-12f;

    float pole_;
    float last_in_ = 0;
    float last_out_ = 0;
};

}  // namespace machine
