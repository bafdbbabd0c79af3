#pragma once
// The PC speaker driven by timer channel 2 in square-wave mode, synthesised band-limited
// at the output rate: each edge of the ideal square wave is placed at its exact position
// between samples as a band-limited step (a windowed-sinc step, BLEP), so that harmonics
// above the Nyquist frequency do not fold back as audible aliases.
//
// The steps are centred on their edges, so the output trails the emulated time by a fixed
// delay; the owner chooses it (at least kMinimumDelaySamples) to line the speaker up with
// the other delayed sound it is mixed with.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/pc_hardware.h"

namespace machine {

class PcSpeaker {
public:
    static constexpr int kStepHalfWidthSamples = 16;
    static constexpr int kMinimumDelaySamples = kStepHalfWidthSamples;

    PcSpeaker(int rate_hz, int delay_samples);

    // Sounds 1193181 / pit_divisor Hz (0 counts as 65536) from the current position. A
    // sounding tone finishes its current half wave before the new divisor takes over, as
    // the timer reloads its count only there. Tones at or above the Nyquist frequency
    // have nothing in the audible band and stay silent.
    void start(uint16_t pit_divisor);
    // Silence from the current position.
    void stop();
    // The next count samples, in -1..1 (the band-limited edges overshoot by a few percent).
    void render(float* out, size_t count);
    // True while the speaker is off and the tail of its last edge has been rendered: every
    // sample from here until the next start() is 0.
    bool quiet() const { return !sounding_ && level_ == 0 && next_sample_ >= quiet_from_; }
    // Moves on by count samples that are known to be 0; only while quiet().
    void skip(size_t count) { next_sample_ += static_cast<int64_t>(count); }

private:
    void stepTo(int64_t at_units, int level);
    void toggle();
    int64_t halfWaveUnits() const;

    // Positions are in units of 1 / (rate_hz * platform::kPitClockHz) s, so that both sample
    // instants and timer counts are whole numbers and the pitch cannot drift.
    int64_t units_per_sample_;
    int64_t units_per_pit_count_;
    int delay_samples_;
    std::vector<float> pending_;  // output samples still gathering steps, by index & mask
    int64_t pending_mask_;

    int64_t next_sample_ = 0;  // index of the next sample render() produces
    int64_t quiet_from_ = 0;   // the first output sample past the reach of every step so far
    int level_ = 0;            // -1, 0 (silent) or +1
    bool sounding_ = false;
    int64_t next_edge_units_ = 0;
    uint32_t high_counts_ = 0;  // a divisor d is high for ceil(d / 2) counts, low for floor(d / 2)
    uint32_t low_counts_ = 0;
};

}  // namespace machine
