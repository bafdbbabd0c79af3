#include "machine/software_pc.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

#include "machine/dc_blocker.h"
#include "machine/fm_chip.h"
#include "machine/opl_core.h"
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
// The resampler gives the chip's 16-bit samples back as fractions of full scale.
constexpr float kFmScale = kFmGain * 32768.0f;

// Long advances are rendered in slices, so the buffers stay small.
constexpr Nanoseconds kRenderSlice_ns = 10'000'000;

// Rounds to the nearest 16-bit value, saturating.
int16_t saturate(float sample) {
    const float clamped = std::clamp(sample, -32768.0f, 32767.0f);
    return static_cast<int16_t>(clamped + (clamped >= 0 ? 0.5f : -0.5f));
}

// The sound path: only built when there is a sink to feed. A part that is silent costs
// nothing: the FM core and the resampler start with the chip's first sounding write, the
// speaker is not rendered while it is off and its last edge has died away.
class Renderer {
public:
    Renderer(AudioSink& sink, int output_rate_hz)
        : sink_(sink), output_rate_hz_(output_rate_hz),
          chip_period_samples_(kChipRateHz / std::gcd(kChipRateHz, output_rate_hz)),
          output_period_samples_(output_rate_hz / std::gcd(kChipRateHz, output_rate_hz)),
          resampler_(kChipRateHz, output_rate_hz),
          // The speaker trails by the resampler's lag too, so both stay in step (soxr's lag,
          // about 460 samples, is always far above the speaker's minimum of 16).
          speaker_(output_rate_hz, resampler_.latencySamples()), dc_blocker_(output_rate_hz) {}

    PcSpeaker& speaker() { return speaker_; }
    int latencySamples() const { return resampler_.latencySamples(); }

    void setFadeOut(Nanoseconds start, Nanoseconds end) {
        fade_start_ = samplesAt(start, output_rate_hz_);
        fade_end_ = std::max(fade_start_ + 1, samplesAt(end, output_rate_hz_));
    }

    // Renders everything before time at: the chip first, then the mixed output.
    void renderUpTo(FmChip& fm, Nanoseconds at) {
        if (!fm_started_ && fm.coreWritten())
            startFm();
        const int64_t chip_due = samplesAt(at, kChipRateHz);
        if (fm_started_)
            renderChip(fm, chip_due - chip_samples_);
        chip_samples_ = chip_due;
        mixOutput(samplesAt(at, output_rate_hz_) - output_samples_);
    }

private:
    // The resampler's stream begins where a chip sample and an output sample fall at the
    // same instant (every chip_period_samples_), so it lines up with the output exactly as
    // if it had run from time 0 on the chip's silence: the gap up to now is fed as that
    // silence, and the output it gives for the time already mixed is dropped. The start is
    // at least two lags before now, so that the filter's ringing ahead of the first sound
    // has room in the stream.
    void startFm() {
        const int64_t room = 2 * static_cast<int64_t>(resampler_.latencySamples());
        const int64_t periods =
            std::max<int64_t>(0, std::min((chip_samples_ - room) / chip_period_samples_,
                                          (output_samples_ - room) / output_period_samples_));
        chip_buffer_.assign(chip_samples_ - periods * chip_period_samples_, 0);
        resampler_.write(chip_buffer_.data(), chip_buffer_.size());
        fm_buffer_.resize(output_samples_ - periods * output_period_samples_);
        resampler_.read(fm_buffer_.data(), fm_buffer_.size());
        fm_started_ = true;
    }

    void renderChip(FmChip& fm, int64_t count) {
        chip_buffer_.resize(count);
        fm.generate(chip_buffer_.data(), chip_buffer_.size());
        resampler_.write(chip_buffer_.data(), chip_buffer_.size());
    }

    void mixOutput(int64_t count) {
        if (count == 0)
            return;
        const auto n = static_cast<size_t>(count);
        if (fm_started_) {
            // The resampler's lag guarantees count samples; the zeros only stand in for a
            // shortfall that cannot happen.
            fm_buffer_.resize(n);
            const size_t taken = resampler_.read(fm_buffer_.data(), n);
            std::fill(fm_buffer_.begin() + static_cast<std::ptrdiff_t>(taken), fm_buffer_.end(),
                      0.0f);
        }
        const bool speaker_sounds = !speaker_.quiet();
        if (speaker_sounds) {
            speaker_buffer_.resize(n);
            speaker_.render(speaker_buffer_.data(), n);
        } else {
            speaker_.skip(n);
        }
        // A part that is silent adds an exact 0, so the sum is the other's to the bit.
        mixed_.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const float fm = fm_started_ ? dc_blocker_.step(fm_buffer_[i]) * kFmScale : 0.0f;
            const float speaker = speaker_sounds ? speaker_buffer_[i] * kSpeakerAmplitude : 0.0f;
            mixed_[i] = saturate(fm + speaker);
        }
        dc_blocker_.settle();
        applyFadeOut();
        output_samples_ += count;
        sink_.writeSamples(mixed_.data(), n);
    }

    // The stream trails emulated time by the resampler's lag: the sample mixed as number k
    // belongs to the time of sample k - lag.
    void applyFadeOut() {
        const int64_t first = output_samples_ - latencySamples();
        const int64_t last = first + static_cast<int64_t>(mixed_.size());
        if (last <= fade_start_)
            return;
        const auto length = static_cast<double>(fade_end_ - fade_start_);
        for (int64_t at = std::max(first, fade_start_); at < last; ++at) {
            int16_t& sample = mixed_[static_cast<size_t>(at - first)];
            if (at >= fade_end_) {
                sample = 0;
                continue;
            }
            const double fallen = static_cast<double>(at + 1 - fade_start_) / length;
            const double gain = 0.5 * (1 + std::cos(std::numbers::pi * fallen));
            sample = static_cast<int16_t>(std::lrint(sample * gain));
        }
    }

    AudioSink& sink_;
    int output_rate_hz_;
    int64_t chip_period_samples_;
    int64_t output_period_samples_;
    Resampler resampler_;
    PcSpeaker speaker_;
    DcBlocker dc_blocker_;
    bool fm_started_ = false;
    int64_t chip_samples_ = 0;
    int64_t output_samples_ = 0;
    std::vector<int16_t> chip_buffer_;
    std::vector<float> fm_buffer_;
    std::vector<float> speaker_buffer_;
    std::vector<int16_t> mixed_;
    int64_t fade_start_ = INT64_MAX;  // output samples of emulated time; none by default
    int64_t fade_end_ = INT64_MAX;
};

constexpr uint8_t kKeyBlockBase = 0xB0;
constexpr uint8_t kKeyOnBit = 0x20;
constexpr int kFmChannels = 9;

// A write as the chip may take it: the key-on bit gone for a channel that may not sound.
uint8_t allowedValue(uint8_t reg, uint8_t value, uint16_t sounding_channels) {
    if (reg < kKeyBlockBase || reg >= kKeyBlockBase + kFmChannels)
        return value;
    const bool may_sound = ((sounding_channels >> (reg - kKeyBlockBase)) & 1u) != 0;
    return may_sound ? value : static_cast<uint8_t>(value & ~kKeyOnBit);
}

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
    std::vector<RegisterWriteObserver*> observers;
    std::vector<SpeakerObserver*> speaker_observers;
    Sounding sounding;
};

SoftwarePc::SoftwarePc(AudioSink* sink, int output_rate_hz)
    : impl_(std::make_unique<Impl>(sink, output_rate_hz)) {}

SoftwarePc::~SoftwarePc() = default;

void SoftwarePc::writePort(uint16_t port, uint8_t value) {
    // Everything before now has been rendered already, so the write takes effect at now.
    if (port != platform::kFmDataPort) {
        impl_->fm.writePort(port, value);
        return;
    }
    const uint8_t reg = impl_->fm.selectedRegister();
    value = allowedValue(reg, value, impl_->sounding.fm_channels);
    impl_->fm.writePort(port, value);
    for (RegisterWriteObserver* observer : impl_->observers)
        observer->registerWritten(impl_->now, reg, value);
}

uint8_t SoftwarePc::readPort(uint16_t port) {
    return impl_->fm.readPort(port);
}

void SoftwarePc::speakerOn(uint16_t pitDivisor) {
    if (!impl_->sounding.speaker)
        return;
    if (impl_->renderer)
        impl_->renderer->speaker().start(pitDivisor);
    for (SpeakerObserver* observer : impl_->speaker_observers)
        observer->speakerChanged(impl_->now, true, pitDivisor);
}

void SoftwarePc::speakerOff() {
    if (impl_->renderer)
        impl_->renderer->speaker().stop();
    for (SpeakerObserver* observer : impl_->speaker_observers)
        observer->speakerChanged(impl_->now, false, 0);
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

int64_t SoftwarePc::fmCoreSamplesGenerated() const {
    return impl_->fm.coreSamplesGenerated();
}

Nanoseconds SoftwarePc::now() const {
    return impl_->now;
}

int32_t SoftwarePc::clockTicks() const {
    return static_cast<int32_t>(clockTicksAt(impl_->now));
}

void SoftwarePc::addRegisterWriteObserver(RegisterWriteObserver* observer) {
    impl_->observers.push_back(observer);
}

void SoftwarePc::removeRegisterWriteObserver(RegisterWriteObserver* observer) {
    std::erase(impl_->observers, observer);
}

void SoftwarePc::addSpeakerObserver(SpeakerObserver* observer) {
    impl_->speaker_observers.push_back(observer);
}

void SoftwarePc::setSounding(Sounding sounding) {
    impl_->sounding = sounding;
}

void SoftwarePc::setFadeOut(Nanoseconds start, Nanoseconds end) {
    if (impl_->renderer)
        impl_->renderer->setFadeOut(start, end);
}

int SoftwarePc::outputRateHz() const {
    return impl_->output_rate_hz;
}

int SoftwarePc::audioLatencySamples() const {
    return impl_->renderer ? impl_->renderer->latencySamples() : 0;
}

void SoftwarePc::advanceByLatency() {
    const int rate_hz = impl_->output_rate_hz;
    const int64_t due = samplesAt(impl_->now, rate_hz) + audioLatencySamples();
    advance(timeOfSample(due, rate_hz) - impl_->now);
}

}  // namespace machine
