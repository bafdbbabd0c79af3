#pragma once
// For the render tests: a sound file read back through libsndfile, and the loudness of a
// stretch of it.
#include <sndfile.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace sound_read_back {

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
