#pragma once
// Live audio out through SDL2's queue: mono int16 samples pushed by the caller, played by
// SDL's own thread. This is the only file that uses SDL.
#include "host/audio_output.h"

#include <memory>
#include <string>

namespace host {

class SdlAudio final : public AudioOutput {
public:
    // Opens the default output device (SDL_AUDIODRIVER is honoured) paused, so the caller
    // can pre-fill the queue before start(). On failure returns nullptr and a one-line
    // reason; SDL's and the sound libraries' own messages are kept off the terminal.
    static std::unique_ptr<SdlAudio> open(int rate_hz, std::string& reason);

    ~SdlAudio() override;
    SdlAudio(const SdlAudio&) = delete;
    SdlAudio& operator=(const SdlAudio&) = delete;

    void queue(const int16_t* samples, size_t count) override;
    size_t queuedSamples() const override;
    void start() override;
    void pause() override;
    bool started() const override { return started_; }
    // Once this returns, SDL hands the device nothing more.
    void clear() override;
    int deviceBufferSamples() const override { return device_buffer_samples_; }
    int reserveSamples() const override;
    int rateHz() const override { return rate_hz_; }

private:
    SdlAudio(uint32_t device, int rate_hz, int device_buffer_samples);
    uint32_t device_;
    int rate_hz_;
    int device_buffer_samples_;
    bool started_ = false;
};

}  // namespace host
