// play -o with the lossy formats (.ogg, .opus, .mp3), each decoded by a program of its own
// (sox for Vorbis and MP3, opusdec for Opus): the decoded sound lasts the tune's passes,
// within what the codec adds, and holds the tune's note at the loudness of the WAV render.
#include "sound_read_back.h"
#include "testsupport/installed_program.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"
#include "tune_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testsupport::TempDir;

constexpr int kRateHz = 48000;
constexpr int kSamplesPerPass = 864;  // 18 ms
// Part 1 holds divisor 226 (99320 / 226 = 439 Hz on the speaker) for 100 ticks; it then
// plays the record at its trailer for one pass before the tune ends.
constexpr int kNoteTicks = 100;
constexpr int kTunePasses = kNoteTicks + 1;
constexpr double kNoteHz = 439;

struct LossyCase {
    const char* name;
    const char* extension;
    std::vector<std::string> decode;  // the decoder's name and arguments, "@in" and "@out" replaced
    const char* package;              // the Debian package that has the decoder
    int most_extra_samples;           // what the codec may add to the length
};

// Shown in the test list instead of the case's raw bytes, which hold pointers and so gave the
// tests a new name in every build.
void PrintTo(const LossyCase& c, std::ostream* out) {
    *out << c.name;
}

// Runs a program to its end; true when it exits with 0.
bool run(const TempDir& dir, std::vector<std::string> command) {
    testsupport::SpawnOptions options;
    options.stdout_path = dir.file("stdout");
    options.stderr_path = dir.file("stderr");
    const std::string program = command.front();
    command.erase(command.begin());
    const int status = testsupport::spawnAndWait(program, command, options).exit_status;
    EXPECT_EQ(status, 0) << program << ": " << testsupport::readText(options.stderr_path);
    return status == 0;
}

std::vector<double> rawSamples(const std::string& path) {
    const std::vector<uint8_t> bytes = testsupport::readBytes(path);
    std::vector<double> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        int16_t sample;
        std::memcpy(&sample, bytes.data() + 2 * i, 2);
        samples[i] = sample / 32768.0;
    }
    return samples;
}

// The frequency of a tone from its upward zero crossings over [from, to).
double toneHz(const std::vector<double>& samples, size_t from, size_t to) {
    size_t first = 0, last = 0;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    return crossings < 2 ? 0 : (crossings - 1) * double(kRateHz) / double(last - first);
}

class RenderLossy : public testing::TestWithParam<LossyCase> {};

TEST_P(RenderLossy, DecodesToTheTunesLengthAndNote) {
    const LossyCase& c = GetParam();
    std::vector<std::string> decode = c.decode;
    decode.front() = testsupport::findProgram(c.decode.front());
    ASSERT_FALSE(decode.front().empty())
        << testsupport::programMissing(c.decode.front(), c.package);
    const TempDir dir("render_lossy");
    const std::string tune =
        dir.write("note.snd", tuneBytes({{tone(kNoteTicks, 226)}, {rest(200)}, {rest(200)}}));
    const std::string reference = dir.file("note.wav");
    const std::string encoded = dir.file(std::string("note") + c.extension);
    const std::string decoded = dir.file("decoded.raw");
    ASSERT_TRUE(run(dir, {PLAY_PROGRAM, "-s", "-o", reference, tune}));
    ASSERT_TRUE(run(dir, {PLAY_PROGRAM, "-s", "-o", encoded, tune}));
    for (std::string& word : decode)
        word = word == "@in" ? encoded : word == "@out" ? decoded : word;
    ASSERT_TRUE(run(dir, decode));

    const std::vector<double> sound = rawSamples(decoded);
    const std::vector<double> wav = sound_read_back::readSound(reference).samples;
    ASSERT_EQ(wav.size(), size_t{kTunePasses * kSamplesPerPass});
    EXPECT_GE(sound.size(), wav.size());
    EXPECT_LE(sound.size(), wav.size() + size_t(c.most_extra_samples));
    ASSERT_GE(sound.size(), wav.size());

    // The note, away from its edges and from where a codec's delay could shift them.
    const size_t from = 10 * kSamplesPerPass, to = (kNoteTicks - 10) * kSamplesPerPass;
    const double wav_rms = sound_read_back::rms(wav, from, to);
    EXPECT_GT(wav_rms, 0.05);
    EXPECT_NEAR(sound_read_back::rms(sound, from, to), wav_rms, 0.1 * wav_rms);
    EXPECT_NEAR(toneHz(sound, from, to), kNoteHz, 0.01 * kNoteHz);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RenderLossy,
    testing::Values(
        // Ogg pages carry the exact length, and both decoders honour it.
        LossyCase{"vorbis",
                  ".ogg",
                  {"sox", "@in", "-t", "raw", "-e", "signed", "-b", "16", "@out"},
                  "sox",
                  0},
        LossyCase{"opus",
                  ".opus",
                  {"opusdec", "--quiet", "--rate", "48000", "@in", "@out"},
                  "opus-tools",
                  0},
        // sox reads MP3 without its gapless information: the encoder's delay and the last
        // frame's padding stay, at most two frames of 1152 samples.
        LossyCase{"mp3",
                  ".MP3",
                  {"sox", "@in", "-t", "raw", "-e", "signed", "-b", "16", "@out"},
                  "sox",
                  2304}),
    [](const testing::TestParamInfo<LossyCase>& info) { return std::string(info.param.name); });

}  // namespace
