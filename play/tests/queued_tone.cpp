// queued_tone SECONDS: the least a live player can do, as a timing reference for tests on a
// real sound server. Opens the default audio device the way play does (48000 Hz, mono,
// 16-bit, 512-sample buffer, fed through SDL's queue), queues SECONDS of a 440 Hz tone at
// once, starts the device, waits until the queue is empty and closes the device. The run
// lasts the tone plus whatever the device and the server add, which no player can avoid.
#include <SDL.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

constexpr int kRateHz = 48000;
constexpr int kBufferSamples = 512;
constexpr double kToneHz = 440;
constexpr double kAmplitude = 8000;
constexpr Uint32 kPollInterval_ms = 5;

std::vector<int16_t> toneSamples(double seconds) {
    std::vector<int16_t> samples(static_cast<size_t>(seconds * kRateHz));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(
            kAmplitude * std::sin(2 * std::numbers::pi * kToneHz * static_cast<double>(i) / kRateHz));
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc == 2 ? std::atof(argv[1]) : 0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: queued_tone SECONDS\n");
        return 2;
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
    const std::vector<int16_t> samples = toneSamples(seconds);
    SDL_QueueAudio(device, samples.data(), static_cast<Uint32>(samples.size() * sizeof(int16_t)));
    SDL_PauseAudioDevice(device, 0);
    while (SDL_GetQueuedAudioSize(device) > 0)
        SDL_Delay(kPollInterval_ms);
    SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return 0;
}
