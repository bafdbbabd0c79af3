#include "host/audio_output.h"

#include "host/pulse_audio.h"
#include "host/sdl_audio.h"

#include <cstdlib>

namespace host {

std::unique_ptr<AudioOutput> openAudioOutput(int rate_hz, std::string& reason) {
    // A driver named for SDL means SDL with that driver (the tests' and the bench's dummy).
    const char* sdl_driver = std::getenv("SDL_AUDIODRIVER");
    if (sdl_driver == nullptr || *sdl_driver == '\0') {
        if (auto server = PulseAudio::open(rate_hz, reason))
            return server;
    }
    return SdlAudio::open(rate_hz, reason);
}

}  // namespace host
