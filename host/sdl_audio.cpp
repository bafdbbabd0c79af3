#include "host/sdl_audio.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace host {
namespace {

// 512 samples at 48 kHz is 10.7 ms: small enough for low latency, large enough that SDL's
// thread wakes only about 94 times a second.
constexpr int kRequestedBufferSamples = 512;
// When the queue has run dry the device still holds up to one buffer, and the sound
// server behind it a little more; this much extra wait lets the tail be heard.
constexpr int kDrainTailBuffers = 2;
constexpr std::chrono::milliseconds kLongestSleep{5};

// Keeps standard error away from the terminal while SDL probes its drivers: the ALSA and
// PulseAudio libraries write their complaints straight to fd 2.
class StderrSilenced {
public:
    StderrSilenced() {
        saved_fd_ = dup(STDERR_FILENO);
        const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_fd_ >= 0 && null_fd >= 0)
            dup2(null_fd, STDERR_FILENO);
        if (null_fd >= 0)
            close(null_fd);
    }
    ~StderrSilenced() {
        if (saved_fd_ < 0)
            return;
        dup2(saved_fd_, STDERR_FILENO);
        close(saved_fd_);
    }
    StderrSilenced(const StderrSilenced&) = delete;
    StderrSilenced& operator=(const StderrSilenced&) = delete;

private:
    int saved_fd_;
};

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

std::chrono::microseconds samplesToDuration(size_t samples, int rate_hz) {
    return std::chrono::microseconds(static_cast<int64_t>(samples) * 1'000'000 / rate_hz);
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
    return std::unique_ptr<SdlAudio>(new SdlAudio(device, rate_hz, obtained.samples));
}

SdlAudio::SdlAudio(uint32_t device, int rate_hz, int device_buffer_samples)
    : device_(device), rate_hz_(rate_hz), device_buffer_samples_(device_buffer_samples) {}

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
    started_ = true;
}

void SdlAudio::pause() {
    SDL_PauseAudioDevice(device_, 1);
    started_ = false;
}

void SdlAudio::clear() {
    pause();
    SDL_ClearQueuedAudio(device_);
}

bool SdlAudio::drain(std::chrono::milliseconds timeout, const std::function<bool()>& interrupted) {
    using Clock = std::chrono::steady_clock;
    if (!started_)
        start();
    const auto deadline = Clock::now() + timeout;
    auto sleepUntilOrGiveUp = [&](Clock::time_point until) {
        while (Clock::now() < until) {
            if (interrupted() || Clock::now() >= deadline)
                return false;
            const auto left = std::min<Clock::duration>(until - Clock::now(), kLongestSleep);
            std::this_thread::sleep_for(left);
        }
        return true;
    };
    size_t queued;
    while ((queued = queuedSamples()) > 0) {
        if (!sleepUntilOrGiveUp(Clock::now() + samplesToDuration(queued, rate_hz_)))
            return false;
    }
    const auto tail = samplesToDuration(
        static_cast<size_t>(device_buffer_samples_) * kDrainTailBuffers, rate_hz_);
    if (!sleepUntilOrGiveUp(Clock::now() + tail))
        return false;
    pause();
    return true;
}

}  // namespace host
