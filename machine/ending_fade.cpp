/*
 * Keeps a sliding window of the newest samples in held_: each write sends the excess on to out_,
 * oldest first, so between calls the window never exceeds fade_samples_. finish() then scales
 * whatever is left, sends it and empties the window.
 */
#include "machine/ending_fade.h"

#include <cmath>
#include <numbers>

namespace machine {

EndingFade::EndingFade(AudioSink& out, int rate_hz)
    : out_(out), fade_samples_(static_cast<size_t>(samplesAt(kFade_ns, rate_hz))) {
    held_.reserve(fade_samples_);
}

void EndingFade::writeSamples(const int16_t* samples, size_t count) {
    if (count >= fade_samples_) {
        // The new samples alone fill the hold: all that was held goes, and their front.
        if (!held_.empty())
            out_.writeSamples(held_.data(), held_.size());
        const size_t passed = count - fade_samples_;
        if (passed > 0)
            out_.writeSamples(samples, passed);
        held_.assign(samples + passed, samples + count);
        return;
    }
    held_.insert(held_.end(), samples, samples + count);
    // At 48000 Hz the window is 240 samples: with 200 held and 100 arriving, the oldest 60 go out.
    if (held_.size() > fade_samples_) {
        const size_t passed = held_.size() - fade_samples_;
        out_.writeSamples(held_.data(), passed);
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(passed));
    }
}

void EndingFade::finish() {
    const size_t count = held_.size();
    for (size_t i = 0; i < count; ++i) {
        // Counting from i + 1 brings the last gain to 0: four samples get about 0.85, 0.5, 0.15
        // and 0.
        const double fallen = static_cast<double>(i + 1) / static_cast<double>(count);
        const double gain = 0.5 * (1 + std::cos(std::numbers::pi * fallen));
        held_[i] = static_cast<int16_t>(std::lrint(held_[i] * gain));
    }
    if (count > 0)
        out_.writeSamples(held_.data(), count);
    held_.clear();
}

}  // namespace machine
