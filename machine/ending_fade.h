#pragma once
// The end of a stream without a click: a stage in front of a sink that passes everything on
// unchanged but for the last kFade_ns, which it holds back until it is told the stream has
// ended, and then fades to 0 (a raised-cosine fall, exactly 0 at the last sample) before
// passing it on. The stream keeps its length; it trails what came in by the held part
// until then.
//
// Use: put it between the software PC (or whatever trims the PC's stream) and the sink;
// when the sound ends by itself, let the last of it out (for a SoftwarePc feeding it
// directly: advanceByLatency()), then call finish(). After finish() the stage is empty
// and passes a new stream. A stream dropped early (a key) needs no finish().
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/emulated_time.h"
#include "machine/software_pc.h"

namespace machine {

class EndingFade final : public AudioSink {
public:
    static constexpr Nanoseconds kFade_ns = 5'000'000;

    EndingFade(AudioSink& out, int rate_hz);

    void writeSamples(const int16_t* samples, size_t count) override;
    // Fades what is held (the last kFade_ns, or all of a shorter stream) and passes it on.
    void finish();
    // Forgets what is held, for a stream that is dropped rather than ended.
    void drop() { held_.clear(); }
    // Samples taken in but not yet passed on.
    size_t heldSamples() const { return held_.size(); }

    size_t fadeSamples() const { return fade_samples_; }

private:
    AudioSink& out_;
    size_t fade_samples_;
    std::vector<int16_t> held_;
};

}  // namespace machine
