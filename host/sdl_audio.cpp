#include "host/sdl_audio.h"

#include "host/stderr_silenced.h"

#include <SDL.h>
#include <dlfcn.h>

namespace host {
namespace {

// SDL2 is loaded the first time this output is opened, not with the program: play reaches a
// sound server through libpulse on most desktops and never uses SDL2 there, and loading it
// with the twenty-odd libraries it needs (X11, Wayland, ALSA, ...) made every start about
// 3 ms later. It stays loaded (SDL's threads may outlive a device).
constexpr const char* kSdlLibrary = "libSDL2-2.0.so.0";

// The functions this output calls, from the loaded library.
struct Sdl {
    decltype(&SDL_SetHint) SetHint;
    decltype(&SDL_LogSetOutputFunction) LogSetOutputFunction;
    decltype(&SDL_GetError) GetError;
    decltype(&SDL_InitSubSystem) InitSubSystem;
    decltype(&SDL_QuitSubSystem) QuitSubSystem;
    decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
    decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
    decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
    decltype(&SDL_QueueAudio) QueueAudio;
    decltype(&SDL_GetQueuedAudioSize) GetQueuedAudioSize;
    decltype(&SDL_ClearQueuedAudio) ClearQueuedAudio;
};

template <class Function> bool find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// The library as the first call found it: its functions, or why it could not be loaded.
struct LoadedSdl {
    Sdl functions{};
    std::string failure;  // empty once loaded
};

LoadedSdl load() {
    LoadedSdl sdl;
    Sdl& f = sdl.functions;
    void* library = dlopen(kSdlLibrary, RTLD_NOW | RTLD_LOCAL);
    const bool found = library != nullptr && find(library, "SDL_SetHint", f.SetHint) &&
                       find(library, "SDL_LogSetOutputFunction", f.LogSetOutputFunction) &&
                       find(library, "SDL_GetError", f.GetError) &&
                       find(library, "SDL_InitSubSystem", f.InitSubSystem) &&
                       find(library, "SDL_QuitSubSystem", f.QuitSubSystem) &&
                       find(library, "SDL_OpenAudioDevice", f.OpenAudioDevice) &&
                       find(library, "SDL_CloseAudioDevice", f.CloseAudioDevice) &&
                       find(library, "SDL_PauseAudioDevice", f.PauseAudioDevice) &&
                       find(library, "SDL_QueueAudio", f.QueueAudio) &&
                       find(library, "SDL_GetQueuedAudioSize", f.GetQueuedAudioSize) &&
                       find(library, "SDL_ClearQueuedAudio", f.ClearQueuedAudio);
    if (!found) {
        const char* error = dlerror();
        sdl.failure = std::string("cannot load SDL2: ") + (error != nullptr ? error : kSdlLibrary);
    }
    return sdl;
}

const LoadedSdl& loadedSdl() {
    static const LoadedSdl sdl = load();
    return sdl;
}

// Only called once the library is loaded.
const Sdl& sdl() {
    return loadedSdl().functions;
}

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
    for (const char* c = sdl().GetError(); *c != '\0'; ++c) {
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
    if (!loadedSdl().failure.empty()) {
        reason = "cannot open audio output: " + loadedSdl().failure;
        return nullptr;
    }
    // The program handles SIGINT and SIGTERM itself.
    sdl().SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl().LogSetOutputFunction(discardSdlLog, nullptr);

    StderrSilenced silenced;
    if (sdl().InitSubSystem(SDL_INIT_AUDIO) != 0) {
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
        sdl().OpenAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device == 0) {
        reason = "cannot open audio output: " + sdlErrorLine();
        sdl().QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    const Layout layout{rate_hz, obtained.samples, rate_hz * kReserve_ms / 1000};
    return std::unique_ptr<SdlAudio>(new SdlAudio(device, layout));
}

SdlAudio::SdlAudio(uint32_t device, const Layout& layout) : AudioOutput(layout), device_(device) {}

SdlAudio::~SdlAudio() {
    StderrSilenced silenced;
    sdl().CloseAudioDevice(device_);
    sdl().QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlAudio::queue(const int16_t* samples, size_t count) {
    if (count == 0)
        return;
    // A failed queue (out of memory) costs a moment of sound and nothing else.
    sdl().QueueAudio(device_, samples, static_cast<Uint32>(count * sizeof(int16_t)));
}

size_t SdlAudio::queuedSamples() const {
    return sdl().GetQueuedAudioSize(device_) / sizeof(int16_t);
}

void SdlAudio::start() {
    sdl().PauseAudioDevice(device_, 0);
    noteStarted(true);
}

void SdlAudio::pause() {
    sdl().PauseAudioDevice(device_, 1);
    noteStarted(false);
}

void SdlAudio::clear() {
    pause();
    sdl().ClearQueuedAudio(device_);
}

}  // namespace host
