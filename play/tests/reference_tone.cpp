// reference_tone SECONDS [SAMPLES_FILE]: the least a live player can do, as a reference for
// the tests and the bench on a real sound server. Plays SECONDS of a tone (rising from 220 to
// 880 Hz, so that no stretch of it looks like another) at 48000 Hz, mono, 16-bit, through
// libpulse's simple API on the default server, with a server buffer of 2 s that it writes
// whole at once, so that no starved thread can leave a gap; then waits until it has played.
// Whether the tone comes through whole tells whether the server and its recorder keep up,
// and the run lasts the tone plus what the server adds, which no player can avoid. The
// samples are also written to SAMPLES_FILE (raw, 16-bit little-endian), if given, for
// comparing with what the server played.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

constexpr int kRateHz = 48000;
constexpr int kServerBuffer_ms = 2000;
constexpr double kStartHz = 220;
constexpr double kEndHz = 880;
constexpr double kAmplitude = 8000;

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
        std::fprintf(stderr, "usage: reference_tone SECONDS [SAMPLES_FILE]\n");
        return 2;
    }
    const std::vector<int16_t> samples = toneSamples(seconds);
    if (argc == 3 && !writeSamples(argv[2], samples)) {
        std::fprintf(stderr, "reference_tone: cannot write %s\n", argv[2]);
        return 1;
    }
    const pa_sample_spec format{PA_SAMPLE_S16LE, kRateHz, 1};
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<uint32_t>(kRateHz * kServerBuffer_ms / 1000 * sizeof(int16_t));
    buffer.tlength = buffer.maxlength;
    buffer.prebuf = static_cast<uint32_t>(-1);
    buffer.minreq = static_cast<uint32_t>(-1);
    buffer.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "reference_tone", PA_STREAM_PLAYBACK, nullptr,
                                      "tone", &format, nullptr, &buffer, &error);
    if (stream == nullptr) {
        std::fprintf(stderr, "reference_tone: %s\n", pa_strerror(error));
        return 1;
    }
    const bool played =
        pa_simple_write(stream, samples.data(), samples.size() * sizeof(int16_t), &error) == 0 &&
        pa_simple_drain(stream, &error) == 0;
    pa_simple_free(stream);
    if (!played) {
        std::fprintf(stderr, "reference_tone: %s\n", pa_strerror(error));
        return 1;
    }
    return 0;
}
