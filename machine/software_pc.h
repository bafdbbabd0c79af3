#pragma once
// The software PC: the FM chip on ports 0x388/0x389, the speaker on timer channel 2, and
// one emulated time base that drives the chip's timers, the tick clock and the audio.
// It knows no host: audio leaves through an AudioSink, register writes can be observed,
// and the caller decides when time passes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "machine/emulated_time.h"

namespace machine {

constexpr int kOutputRateHz = 48000;  // the mixed stream: live audio and sound files

// Receives the mixed mono stream, in order, as it is rendered.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual void writeSamples(const int16_t* samples, size_t count) = 0;
};

// Sees every FM register write, with the emulated time at which it happened.
class RegisterWriteObserver {
public:
    virtual ~RegisterWriteObserver() = default;
    virtual void registerWritten(Nanoseconds at, uint8_t reg, uint8_t value) = 0;
};

// Sees the speaker's tone start (at a timer divisor) and stop, with the emulated time.
class SpeakerObserver {
public:
    virtual ~SpeakerObserver() = default;
    virtual void speakerChanged(Nanoseconds at, bool on, uint16_t pitDivisor) = 0;
};

class SoftwarePc {
public:
    // With no sink no audio is rendered at all; time, timers and the clock still run.
    explicit SoftwarePc(AudioSink* sink, int output_rate_hz = kOutputRateHz);
    ~SoftwarePc();
    SoftwarePc(const SoftwarePc&) = delete;
    SoftwarePc& operator=(const SoftwarePc&) = delete;

    void writePort(uint16_t port, uint8_t value);
    uint8_t readPort(uint16_t port);
    void speakerOn(uint16_t pitDivisor);
    void speakerOff();

    // Moves emulated time on by span, rendering exactly the audio of that span: after any
    // sequence of calls the sink holds round(now() * rate) samples, so nothing drifts.
    void advance(Nanoseconds span);
    Nanoseconds now() const;

    // How many samples the FM chip's sound core has been run for. It runs only once a write
    // has reached it (the timers answer without it), so a machine that only ever uses the
    // speaker, or detects the chip, keeps it at 0.
    int64_t fmCoreSamplesGenerated() const;

    // 18.2 ticks a second of emulated time.
    int32_t clockTicks() const;

    // Observers are told in the order they were added; each is attached on its own.
    void addRegisterWriteObserver(RegisterWriteObserver* observer);
    void removeRegisterWriteObserver(RegisterWriteObserver* observer);
    void addSpeakerObserver(SpeakerObserver* observer);

    // Which outputs may sound. An FM channel whose bit is clear is never keyed on: the key-on
    // bit is taken out of every write to its register 0xB0 + channel, so the chip and every
    // observer see it silent. A speaker that may not sound never starts. Timing and every
    // other write stay as they are. By default everything sounds.
    struct Sounding {
        uint16_t fm_channels = 0x1FF;  // bit n: channel n of 9
        bool speaker = true;
    };
    void setSounding(Sounding sounding);

    // Fades the sink's stream from emulated time start to end to silence (a raised cosine,
    // exactly 0 from end on), each sample by the emulated time it belongs to; end > start.
    void setFadeOut(Nanoseconds start, Nanoseconds end);

    int outputRateHz() const;

    // How many samples the sink's stream trails emulated time (the resampler's fixed lag; 0
    // with no sink): the sound of time t is the sink's sample samplesAt(t, outputRateHz())
    // + audioLatencySamples().
    int audioLatencySamples() const;
    // Moves emulated time on to the exact sample at which the sink has been given the whole
    // of the sound of the time so far: audioLatencySamples() more samples than it holds now.
    void advanceByLatency();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace machine
