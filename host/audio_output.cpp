#include "host/audio_output.h"

#include "host/pulse_audio.h"
#include "host/sdl_audio.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace host {

namespace {

constexpr const char* kOpenFailed = "cannot open audio output: ";

// What is left of an output's reason after the common start.
std::string withoutOpenFailed(const std::string& reason) {
    return reason.rfind(kOpenFailed, 0) == 0 ? reason.substr(std::string(kOpenFailed).size())
                                             : reason;
}

// With no server running, the other clients of one in this process (SDL's, and ALSA's bridge
// to one behind its default device) would start a server where the user's client settings
// allow it (autospawn). libpulse starts none for a client given a server's address, and an
// empty one is refused at once: the server these clients would find is the one that was just
// found missing. An address the user gave was tried already, and disables that on its own.
void keepClientsFromStartingAServer() {
    setenv("PULSE_SERVER", "", 0);
}

// SDL's drivers that reach no device or server (silence, or a file), used only when named.
bool driverPlaysIntoNothing(const std::string& driver) {
    return driver == "dummy" || driver == "disk";
}

}  // namespace

std::string liveStreamName(const std::string& played_file) {
    const size_t slash = played_file.find_last_of('/');
    const std::string name =
        slash == std::string::npos ? played_file : played_file.substr(slash + 1);
    return name.empty() ? program_invocation_short_name : name;
}

std::unique_ptr<AudioOutput> openAudioOutput(int rate_hz, std::string& reason,
                                             const std::string& played_file) {
    // A driver named for SDL means SDL with that driver (the tests' and the bench's dummy).
    // One that may reach a sound server (SDL's client of one, ALSA's bridge to one) must not
    // start one either.
    const char* named_driver = std::getenv("SDL_AUDIODRIVER");
    const std::string sdl_driver = named_driver != nullptr ? named_driver : "";
    if (!sdl_driver.empty()) {
        if (!driverPlaysIntoNothing(sdl_driver) && !PulseAudio::serverRuns())
            keepClientsFromStartingAServer();
        return SdlAudio::open(rate_hz, reason);
    }
    std::string server_reason;
    PulseAudio::Failure failure = PulseAudio::Failure::NoServer;
    if (auto server =
            PulseAudio::open(rate_hz, liveStreamName(played_file), server_reason, failure))
        return server;
    // SDL's own client of the same server would wait for it without a limit.
    if (failure == PulseAudio::Failure::NoAnswer) {
        reason = server_reason + PulseAudio::whatToDo(failure);
        return nullptr;
    }
    if (failure == PulseAudio::Failure::NoServer)
        keepClientsFromStartingAServer();
    auto device = SdlAudio::open(rate_hz, reason);
    if (!device)
        reason =
            server_reason + ", and " + withoutOpenFailed(reason) + PulseAudio::whatToDo(failure);
    return device;
}

}  // namespace host
