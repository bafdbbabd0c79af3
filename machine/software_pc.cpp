#include "machine/software_pc.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "machine/fm_chip.h"
#include "machine/pc_speaker.h"
#include "machine/resampler.h"

namespace machine {

namespace {

// Mix levels. One FM voice peaks at about 4085 from the core (measured), so three carriers
// at full level reach about 21450 after kFmGain; the speaker's square wave adds 6000, at
// most 7700 with the ringing of its band-limited edges, so the sum of all four stays below
// 29200. Louder sums (additive voices) saturate.
constexpr float kFmGain = 1.75f;
constexpr float kSpeakerAmplitude = 6000.0f;

// Long advances are rendered in slices, so the buffers stay small.
constexpr Nanoseconds kRenderSlice_ns = 10'000'000;

int16_t saturate(float sample) {
    return static_cast<int16_t>(std::lrint(std::clamp(sample, -32768.0f, 32767.0f)));
}

// The sound path: only built when there is a sink to feed.
class Renderer {
public:
    Renderer(AudioSink& sink, int output_rate_hz)
        : sink_(sink), output_rate_hz_(output_rate_hz), resampler_(kChipRateHz, output_rate_hz),
          // The speaker trails by the resampler's lag too, so both stay in step (soxr's lag,
          // about 400 samples, is always far above the speaker's minimum of 16).
          speaker_(output_rate_hz, resampler_.latencySamples()) {}

    PcSpeaker& speaker() { return speaker_; }
    int latencySamples() const { return resampler_.latencySamples(); }

    // Renders everything before time at: the chip first, then the mixed output.
    void renderUpTo(FmChip& fm, Nanoseconds at) {
        renderChip(fm, samplesAt(at, kChipRateHz) - chip_samples_);
        mixOutput(samplesAt(at, output_rate_hz_) - output_samples_);
    }

private:
    void renderChip(FmChip& fm, int64_t count) {
        chip_buffer_.resize(count);
        fm.generate(chip_buffer_.data(), chip_buffer_.size());
        resampler_.write(chip_buffer_.data(), chip_buffer_.size());
        chip_samples_ += count;
    }

    void mixOutput(int64_t count) {
        if (count == 0)
            return;
        // The resampler's lag guarantees count samples; the zeros only stand in for a
        // shortfall that cannot happen.
        fm_buffer_.assign(count, 0.0f);
        resampler_.read(fm_buffer_.data(), fm_buffer_.size());
        speaker_buffer_.resize(count);
        speaker_.render(speaker_buffer_.data(), speaker_buffer_.size());
        mixed_.resize(count);
        for (int64_t i = 0; i < count; ++i) {
            mixed_[i] = saturate(fm_buffer_[i] * kFmGain + speaker_buffer_[i] * kSpeakerAmplitude);
        }
        output_samples_ += count;
        sink_.writeSamples(mixed_.data(), mixed_.size());
    }

    AudioSink& sink_;
    int output_rate_hz_;
    Resampler resampler_;
    PcSpeaker speaker_;
    int64_t chip_samples_ = 0;
    int64_t output_samples_ = 0;
    std::vector<int16_t> chip_buffer_;
    std::vector<float> fm_buffer_;
    std::vector<float> speaker_buffer_;
    std::vector<int16_t> mixed_;
};

}  // namespace

struct SoftwarePc::Impl {
    Impl(AudioSink* sink, int output_rate_hz) : output_rate_hz(output_rate_hz) {
        if (sink != nullptr)
            renderer = std::make_unique<Renderer>(*sink, output_rate_hz);
    }

    int output_rate_hz;
    Nanoseconds now = 0;
    FmChip fm;
    std::unique_ptr<Renderer> renderer;
    RegisterWriteObserver* observer = nullptr;
    SpeakerObserver* speaker_observer = nullptr;
};

SoftwarePc::SoftwarePc(AudioSink* sink, int outputRateHz)
    : impl_(std::make_unique<Impl>(sink, outputRateHz)) {}

SoftwarePc::~SoftwarePc() = default;

void SoftwarePc::writePort(uint16_t port, uint8_t value) {
    // Everything before now has been rendered already, so the write takes effect at now.
    impl_->fm.writePort(port, value);
    if (port == kFmDataPort && impl_->observer != nullptr) {
        impl_->observer->registerWritten(impl_->now, impl_->fm.selectedRegister(), value);
    }
}

uint8_t SoftwarePc::readPort(uint16_t port) {
    return impl_->fm.readPort(port);
}

void SoftwarePc::speakerOn(uint16_t pitDivisor) {
    if (impl_->renderer)
        impl_->renderer->speaker().start(pitDivisor);
    if (impl_->speaker_observer != nullptr)
        impl_->speaker_observer->speakerChanged(impl_->now, true, pitDivisor);
}

void SoftwarePc::speakerOff() {
    if (impl_->renderer)
        impl_->renderer->speaker().stop();
    if (impl_->speaker_observer != nullptr)
        impl_->speaker_observer->speakerChanged(impl_->now, false, 0);
}

void SoftwarePc::advance(Nanoseconds span) {
    if (span <= 0)
        return;
    const Nanoseconds end = impl_->now + span;
    if (impl_->renderer) {
        for (Nanoseconds at = impl_->now; at < end;) {
            at = std::min(end, at + kRenderSlice_ns);
            impl_->renderer->renderUpTo(impl_->fm, at);
        }
    }
    impl_->fm.advance(span);
    impl_->now = end;
}

Nanoseconds SoftwarePc::now() const {
    return impl_->now;
}

int32_t SoftwarePc::clockTicks() const {
    return static_cast<int32_t>(clockTicksAt(impl_->now));
}

void SoftwarePc::setRegisterWriteObserver(RegisterWriteObserver* observer) {
    impl_->observer = observer;
}

void SoftwarePc::setSpeakerObserver(SpeakerObserver* observer) {
    impl_->speaker_observer = observer;
}

int SoftwarePc::outputRateHz() const {
    return impl_->output_rate_hz;
}

Nanoseconds SoftwarePc::audioLatency() const {
    if (!impl_->renderer)
        return 0;
    return impl_->renderer->latencySamples() * kNanosecondsPerSecond / impl_->output_rate_hz;
}

}  // namespace machine
