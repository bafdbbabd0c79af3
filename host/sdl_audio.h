#pragma once
// Live audio out through SDL2's queue: mono int16 samples pushed by the caller, played by
// SDL's own thread. This is the only file that uses SDL.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace host {

class SdlAudio {
public:
    // Opens the default output device (SDL_AUDIODRIVER is honoured) paused, so the caller
    // can pre-fill the queue before start(). On failure returns nullptr and a one-line
    // reason; SDL's and the sound libraries' own messages are kept off the terminal.
    static std::unique_ptr<SdlAudio> open(int rate_hz, std::string& reason);

    ~SdlAudio();
    SdlAudio(const SdlAudio&) = delete;
    SdlAudio& operator=(const SdlAudio&) = delete;

    void queue(const int16_t* samples, size_t count);
    // Samples waiting in the queue, not yet taken by the device.
    size_t queuedSamples() const;

    // Starts playback (once the queue is pre-filled); stopping is pause().
    void start();
    void pause();
    bool started() const { return started_; }

    // Drops everything still queued and stops: silence at once.
    void clear();
    // Plays out what is queued and the device buffer; gives up after timeout, or as soon
    // as interrupted() turns true. Returns false if it gave up early.
    bool drain(std::chrono::milliseconds timeout, const std::function<bool()>& interrupted);

    // The device's own buffer, which lies between the queue and the speaker.
    int deviceBufferSamples() const { return device_buffer_samples_; }
    int rateHz() const { return rate_hz_; }

private:
    SdlAudio(uint32_t device, int rate_hz, int device_buffer_samples);
    uint32_t device_;
    int rate_hz_;
    int device_buffer_samples_;
    bool started_ = false;
};

}  // namespace host
