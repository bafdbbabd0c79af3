#pragma once
// Live audio out through SDL2's queue: mono int16 samples pushed by the caller, played by
// SDL's own thread. This is the only file that uses SDL.
#include "host/audio_output.h"

#include <memory>
#include <string>

namespace host {

class SdlAudio final : public AudioOutput {
public:
    // The default output device (SDL_AUDIODRIVER is honoured); SDL's and the sound
    // libraries' own messages are kept off the terminal.
    static std::unique_ptr<SdlAudio> open(int rate_hz, std::string& reason);
    ~SdlAudio() override;

    void queue(const int16_t* samples, size_t count) override;
    size_t queuedSamples() const override;
    void start() override;
    void pause() override;
    // Once this returns, SDL hands the device nothing more.
    void clear() override;

private:
    SdlAudio(uint32_t device, const Layout& layout);
    uint32_t device_;
};

}  // namespace host
