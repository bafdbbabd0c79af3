// queued_tone SECONDS [SAMPLES_FILE]: the least a live player can do, as a reference for
// tests on a real sound server. Opens the default audio device as play does (48000 Hz, mono,
// 16-bit, fed through SDL's queue) but with a device buffer of 85 ms, so that a busy machine
// does not starve it; queues SECONDS of a tone at once (rising from 220 to 880 Hz, so that no
// stretch of it looks like another), starts the device, waits until the queue is empty and
// closes the device. Whether the tone comes through whole tells whether the server and its
// recorder keep up, and the run lasts the tone plus what the device and the server add,
// which no player can avoid. The samples queued are also written to SAMPLES_FILE (raw,
// 16-bit little-endian), if given, for comparing with what the server played.
#include <SDL.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

constexpr int kRateHz = 48000;
constexpr int kBufferSamples = 4096;
constexpr double kStartHz = 220;
constexpr double kEndHz = 880;
constexpr double kAmplitude = 8000;
constexpr Uint32 kPollInterval_ms = 5;

std::vector<int16_t> toneSamples(double seconds) {
    std::vector<int16_t> samples(static_cast<size_t>(seconds * kRateHz));
    const double sweep_hz_per_s = (kEndHz - kStartHz) / seconds;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t_s = static_cast<double>(i) / kRateHz;
        const double cycles = kStartHz * t_s + sweep_hz_per_s * t_s * t_s / 2;
        samples[i] = static_cast<int16_t>(kAmplitude * std::sin(2 * std::numbers::pi * cycles));
    }
    return samples;
}

// Little-endian, as the machines this runs on are.
bool writeSamples(const char* path, const std::vector<int16_t>& samples) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr)
        return false;
    const bool written =
        std::fwrite(samples.data(), sizeof(int16_t), samples.size(), file) == samples.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc == 2 || argc == 3 ? std::atof(argv[1]) : 0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: queued_tone SECONDS [SAMPLES_FILE]\n");
        return 2;
    }
    const std::vector<int16_t> samples = toneSamples(seconds);
    if (argc == 3 && !writeSamples(argv[2], samples)) {
        std::fprintf(stderr, "queued_tone: cannot write %s\n", argv[2]);
        return 1;
    }
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "queued_tone: %s\n", SDL_GetError());
        return 1;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = kRateHz;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = kBufferSamples;
    SDL_AudioSpec obtained{};
    const SDL_AudioDeviceID device =
        SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device == 0) {
        std::fprintf(stderr, "queued_tone: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 1;
    }
    SDL_QueueAudio(device, samples.data(), static_cast<Uint32>(samples.size() * sizeof(int16_t)));
    SDL_PauseAudioDevice(device, 0);
    while (SDL_GetQueuedAudioSize(device) > 0)
        SDL_Delay(kPollInterval_ms);
    SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return 0;
}
