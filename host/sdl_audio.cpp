#include "host/sdl_audio.h"

#include "host/stderr_silenced.h"

#include <SDL.h>

namespace host {
namespace {

// 1024 samples at 48 kHz is 21.3 ms. After a stop the device still plays what it holds,
// so this bounds how late a stop is heard (goal: within 30 ms); and SDL's thread wakes
// once per buffer, about 47 times a second (live_bench prints both figures; 512 samples
// meant about 94 wake-ups a second for 10.7 ms less delay).
constexpr int kRequestedBufferSamples = 1024;
// Beyond the device's buffer the caller keeps this much queued: it covers a late wake-up on
// a loaded machine and the time to render the next burst (a few ms); live_bench prints the
// lowest level seen.
constexpr int kReserve_ms = 80;

void discardSdlLog(void*, int, SDL_LogPriority, const char*) {}

// SDL_GetError as one tidy line.
std::string sdlErrorLine() {
    std::string line;
    for (const char* c = SDL_GetError(); *c != '\0'; ++c) {
        const bool blank = static_cast<unsigned char>(*c) < 0x20 || *c == ' ';
        if (blank) {
            if (!line.empty() && line.back() != ' ')
                line += ' ';
        } else {
            line += *c;
        }
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '.'))
        line.pop_back();
    return line.empty() ? "unknown error" : line;
}

}  // namespace

std::unique_ptr<SdlAudio> SdlAudio::open(int rate_hz, std::string& reason) {
    // The program handles SIGINT and SIGTERM itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_LogSetOutputFunction(discardSdlLog, nullptr);

    StderrSilenced silenced;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        reason = "cannot open audio output: " + sdlErrorLine();
        return nullptr;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = rate_hz;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = kRequestedBufferSamples;
    wanted.callback = nullptr;  // the queue feeds the device
    SDL_AudioSpec obtained{};
    // Rate, format and channels stay as asked (SDL converts if the device differs); only
    // the buffer size may follow the device.
    const SDL_AudioDeviceID device =
        SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device == 0) {
        reason = "cannot open audio output: " + sdlErrorLine();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    const Layout layout{rate_hz, obtained.samples, rate_hz * kReserve_ms / 1000};
    return std::unique_ptr<SdlAudio>(new SdlAudio(device, layout));
}

SdlAudio::SdlAudio(uint32_t device, const Layout& layout) : AudioOutput(layout), device_(device) {}

SdlAudio::~SdlAudio() {
    StderrSilenced silenced;
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlAudio::queue(const int16_t* samples, size_t count) {
    if (count == 0)
        return;
    // A failed queue (out of memory) costs a moment of sound and nothing else.
    SDL_QueueAudio(device_, samples, static_cast<Uint32>(count * sizeof(int16_t)));
}

size_t SdlAudio::queuedSamples() const {
    return SDL_GetQueuedAudioSize(device_) / sizeof(int16_t);
}

void SdlAudio::start() {
    SDL_PauseAudioDevice(device_, 0);
    noteStarted(true);
}

void SdlAudio::pause() {
    SDL_PauseAudioDevice(device_, 1);
    noteStarted(false);
}

void SdlAudio::clear() {
    pause();
    SDL_ClearQueuedAudio(device_);
}

}  // namespace host
