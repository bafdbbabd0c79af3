#pragma once
// For the tests of play's sound files: a sound file read back through libsndfile, as it
// holds them or mixed down, and the loudness of a stretch of it.
#include <sndfile.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sound_read_back {

// The 16-bit samples of a sound file, as libsndfile reads them (channels interleaved); empty
// when it cannot.
inline std::vector<int16_t> samplesOf(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    std::vector<int16_t> samples(static_cast<size_t>(info.frames * info.channels));
    samples.resize(static_cast<size_t>(
        sf_read_short(file, samples.data(), static_cast<sf_count_t>(samples.size()))));
    sf_close(file);
    return samples;
}

struct Sound {
    bool opened = false;
    SF_INFO info{};
    std::vector<double> samples;  // mixed down to mono, in [-1, 1]
};

inline Sound readSound(const std::string& path) {
    Sound sound;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &sound.info);
    if (file == nullptr)
        return sound;
    sound.opened = true;
    std::vector<double> frames(static_cast<size_t>(sound.info.frames * sound.info.channels));
    frames.resize(static_cast<size_t>(sf_readf_double(file, frames.data(), sound.info.frames) *
                                      sound.info.channels));
    sf_close(file);
    const int channels = sound.info.channels;
    for (size_t i = 0; i + channels <= frames.size(); i += channels) {
        double sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += frames[i + c];
        sound.samples.push_back(sum / channels);
    }
    return sound;
}

// The root mean square of samples [from, to); 0 for an empty stretch.
inline double rms(const std::vector<double>& samples, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += samples[i] * samples[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

}  // namespace sound_read_back
