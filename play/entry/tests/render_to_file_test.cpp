/*
 * Renders small hand-built tunes in this process through renderTune and checks the exit status,
 * the exact text on standard error and the file left behind. Most tests go through render(), which
 * writes the tune to a temporary folder, loads it and captures the messages; the size-limit tests
 * build their request themselves. Sound files are read back and measured for length, level and
 * pitch. VGM logs are parsed and compared with the port writes that the same tune makes on a
 * recording machine. The signal tests send a real signal to this process from a second thread.
 */
#include "play/entry/render_to_file.h"

#include "host/tests/vgm_reader.h"
#include "host/vgm_writer.h"
#include "platform/recorded_test.h"
#include "play/sequencer.h"
#include "play/soundcard.h"
#include "play/tests/sound_read_back.h"
#include "play/tests/tune_bytes.h"
#include "play/tune_run.h"
#include "testsupport/captured_stderr.h"
#include "testsupport/installed_program.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using sound_read_back::readSound;
using sound_read_back::rms;
using sound_read_back::Sound;
using testsupport::CapturedStderr;
using testsupport::exists;
using testsupport::readBytes;
using testsupport::TempDir;

// The rate the sound files must declare. Frame counts and sample positions below follow from it,
// so it has to change together with kSamplesPerPass.
constexpr int kRateHz = 48000;
constexpr int kSamplesPerPass = 864;  // 18 ms at 48000 Hz

// Part 1 holds divisor 254 (391 Hz) for 50 ticks over rests of 60 in parts 2 and 3; the
// record at part 1's trailer sounds in pass 51, and the tune stops.
// clang-format off
const Bytes kHeldNote = {0x08, 0x00, 0x0F, 0x00, 0x16, 0x00, 0x1D, 0x00,
                         0x32, 0x00, 0x0F, 0x0E, 0x00, 0xFF, 0xFF,
                         0x3C, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                         0x3C, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF};
// clang-format on
constexpr int kHeldNotePasses = 51;
// The expected pitch, checked to within 1%, which is 3.91 Hz either way.
constexpr double kHeldNoteHz = 391.0;

// Part 1 rests for 10 ticks, then sounds divisor 254 for 20; parts 2 and 3 play a short
// phrase, so that all three FM channels are written.
// clang-format off
const Bytes kRestThenNote = {0x08, 0x00, 0x14, 0x00, 0x25, 0x00, 0x2C, 0x00,
                             0x0A, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x0F, 0x0E, 0x00, 0xFF, 0xFF,
                             0x05, 0x00, 0x1F, 0x04, 0x00, 0x05, 0x00, 0x10, 0x00, 0x00,
                             0x14, 0x00, 0x13, 0x08, 0x00, 0xFF, 0xFF,
                             0x28, 0x00, 0x3E, 0x08, 0x00, 0xFF, 0xFF};
// clang-format on
constexpr int kRestThenNotePasses = 31;
// Part 1's opening rest of 0x0A ticks, one pass each, so its note starts at sample 10 * 864 =
// 8640.
constexpr int kRestPasses = 10;

// The signal test takes its full length as 32767 passes of 18 ms, about 589.8 seconds.
const Bytes kLongTune = longTune();

// stopping_signal is 0 after a render that no signal stopped. The -1 values fit neither that nor a
// normal exit status.
struct RenderRun {
    int status = -1;
    int stopping_signal = -1;
    std::string stderr_text;
};

// The tune written to tune_name in dir, then rendered as play -o would.
RenderRun render(const TempDir& dir, const Bytes& tune, const PlaySettings& settings,
                 const std::string& output, const std::string& tune_name = "tune.snd") {
    std::string tune_path = dir.write(tune_name, tune);
    TuneImage image;
    // EXPECT and not ASSERT, because an ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(loadTune(tune_path, image)) << tune_path;
    RenderRun run;
    // Capturing starts after the load, so stderr_text holds the messages of renderTune alone.
    CapturedStderr captured;
    RenderRequest request{tune_path, output, settings};
    // checkRenderRequest is given the request and not the image, so what the image holds about its
    // file has to be copied over.
    request.tune_file = image.file;
    const RunEnd end = renderTune(image, request);
    run.status = end.exit_status;
    run.stopping_signal = end.stopping_signal;
    run.stderr_text = captured.text();
    return run;
}

// Shorthand for tests that choose only the chips; the other settings keep their defaults. Calls
// with a braced settings list go to the overload above.
RenderRun render(const TempDir& dir, const Bytes& tune, bool adlib, bool speaker,
                 const std::string& output, const std::string& tune_name = "tune.snd") {
    return render(dir, tune, PlaySettings{.fm = adlib, .speaker = speaker}, output, tune_name);
}

// The fundamental by autocorrelation over [from, to), searched between 200 and 500 Hz and
// refined between lags by a parabola through the peak.
double pitchHz(const std::vector<double>& samples, size_t from, size_t to, int rate_hz) {
    // The sum of products of the signal with itself shifted by lag samples, which peaks when the
    // shift is a whole period. The bound on i + lag keeps both factors inside the window.
    auto correlation = [&](int lag) {
        double sum = 0;
        for (size_t i = from; i + lag < to; ++i)
            sum += samples[i] * samples[i + lag];
        return sum;
    };
    // At 48000 Hz the lags run from 96 to 240. A 391 Hz note has a period of 122.8 samples, so two
    // periods, 245.5, lie outside the range and cannot be taken for one.
    int lowest_lag = rate_hz / 500, highest_lag = rate_hz / 200;
    int best = lowest_lag;
    double best_value = correlation(best);
    for (int lag = lowest_lag + 1; lag <= highest_lag; ++lag) {
        double value = correlation(lag);
        // The strict comparison keeps the shorter lag, and so the higher pitch, when two are
        // equal.
        if (value > best_value) {
            best = lag;
            best_value = value;
        }
    }
    // Whole lags are coarse: 122 means 393.4 Hz and 123 means 390.2 Hz. The parabola through the
    // peak and its neighbours gives the fraction. With values 8, 10, 9 the shift is 0.5 * (8 - 9)
    // / (8 - 20 + 9) = 0.17, towards the larger neighbour. Pure silence gives 0 / 0, a NaN that
    // EXPECT_NEAR rejects.
    double before = correlation(best - 1), after = correlation(best + 1);
    double shift = 0.5 * (before - after) / (before - 2 * best_value + after);
    return rate_hz / (best + shift);
}

// ---- sound files ---------------------------------------------------------------------

struct SoundCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    bool adlib;
    bool speaker;
    const char* extension;
    int major_format;
};

// GoogleTest finds this by its name and argument type and uses it to print the parameter, in place
// of a dump of the struct's bytes.
void PrintTo(const SoundCase& c, std::ostream* out) {
    *out << c.name;
}

// Carries no state of its own: each TEST_P below runs once for each SoundCase in the list further
// down.
class RenderSound : public testing::TestWithParam<SoundCase> {};

TEST_P(RenderSound, LastsThePassesPlayedAndHoldsTheNotesPitch) {
    const SoundCase& c = GetParam();
    const TempDir dir("render_output");
    std::string output = dir.file(std::string("held") + c.extension);
    RenderRun run = render(dir, kHeldNote, c.adlib, c.speaker, output);
    ASSERT_EQ(run.status, 0) << run.stderr_text;
    EXPECT_EQ(run.stderr_text, "");  // standard error is no terminal here: no status line

    Sound sound = readSound(output);
    ASSERT_TRUE(sound.opened) << sf_strerror(nullptr);
    EXPECT_EQ(sound.info.format & SF_FORMAT_TYPEMASK, c.major_format);
    EXPECT_EQ(sound.info.samplerate, kRateHz);
    EXPECT_EQ(sound.info.channels, 1);
    // 51 * 864 = 44064 frames: 50 ticks of the held note and the pass that reads part 1's trailer.
    // The count is exact because the file gets no tail and both WAV and FLAC keep the number of
    // samples.
    EXPECT_EQ(sound.info.frames, kHeldNotePasses * kSamplesPerPass);
    // The held note, away from its attack and from the last pass's other pitch.
    size_t from = 5 * kSamplesPerPass, to = 48 * kSamplesPerPass;
    // Checked before the pitch, which means nothing for a silent file.
    EXPECT_GT(rms(sound.samples, from, to), 0.01);
    EXPECT_NEAR(pitchHz(sound.samples, from, to, kRateHz), kHeldNoteHz, kHeldNoteHz * 0.01);
    // It ends at 0, faded over no more than the last 5 ms of the last pass.
    ASSERT_FALSE(sound.samples.empty());
    // At most one step of a 16-bit sample.
    EXPECT_LE(std::abs(sound.samples.back()), 1.0 / 32768);
    // 48000 / 200 = 240 samples are 5 ms. The window measured before them is 864 / 4 = 216
    // samples, and sound there shows that the fade did not begin earlier.
    size_t fade_from = sound.samples.size() - kRateHz / 200;
    EXPECT_GT(rms(sound.samples, fade_from - kSamplesPerPass / 4, fade_from), 0.01)
        << "still sounding just before the last 5 ms";
}

TEST_P(RenderSound, TheSameRenderGivesTheSameBytes) {
    const SoundCase& c = GetParam();
    const TempDir dir("render_output");
    std::string first = dir.file(std::string("first") + c.extension);
    std::string second = dir.file(std::string("second") + c.extension);
    ASSERT_EQ(render(dir, kRestThenNote, c.adlib, c.speaker, first).status, 0);
    ASSERT_EQ(render(dir, kRestThenNote, c.adlib, c.speaker, second).status, 0);
    Bytes a = readBytes(first), b = readBytes(second);
    // Two empty files would also be equal.
    EXPECT_FALSE(a.empty());
    // Compared as a truth value, so a failure prints the message and not the contents of both
    // vectors.
    EXPECT_TRUE(a == b) << "the renders differ";
}

TEST_P(RenderSound, PassKSoundsFromKTimes18Ms) {
    const SoundCase& c = GetParam();
    const TempDir dir("render_output");
    std::string output = dir.file(std::string("onset") + c.extension);
    ASSERT_EQ(render(dir, kRestThenNote, c.adlib, c.speaker, output).status, 0);
    Sound sound = readSound(output);
    ASSERT_TRUE(sound.opened);
    // 31 * 864 = 26784 frames: 10 ticks of rest, 20 of the note and the pass that ends the tune.
    EXPECT_EQ(sound.info.frames, kRestThenNotePasses * kSamplesPerPass);
    if (c.adlib)
        return;  // parts 2 and 3 sound from the start on the FM chip
    // The speaker follows part 1: silent through the rest, sounding from pass 11 on.
    size_t onset = kRestPasses * kSamplesPerPass;
    // Scans for the first sample at or above 0.01 in size. In a silent file it runs to the end,
    // 26784, and the check against the onset at 8640 fails.
    size_t first_sounding = 0;
    while (first_sounding < sound.samples.size() &&
           std::abs(sound.samples[first_sounding]) < 0.01) {
        ++first_sounding;
    }
    // A band-limited edge may begin to rise a few samples early, never late.
    EXPECT_LE(first_sounding, onset);
    // Eight samples are 0.17 ms, so the sound has to start between samples 8632 and 8640.
    EXPECT_GE(first_sounding, onset - 8);
    // A single early click would satisfy the scan, so the level is also measured over the note's
    // first two passes.
    EXPECT_GT(rms(sound.samples, onset, onset + 2 * kSamplesPerPass), 0.01);
}

// The upper-case .FLAC checks that the extension is recognised whatever its case.
INSTANTIATE_TEST_SUITE_P(
    Outputs, RenderSound,
    testing::Values(SoundCase{"fm_wav", true, false, ".wav", SF_FORMAT_WAV},
                    SoundCase{"speaker_wav", false, true, ".wav", SF_FORMAT_WAV},
                    SoundCase{"both_wav", true, true, ".wav", SF_FORMAT_WAV},
                    SoundCase{"fm_flac", true, false, ".flac", SF_FORMAT_FLAC},
                    SoundCase{"speaker_flac", false, true, ".FLAC", SF_FORMAT_FLAC}),
    [](const testing::TestParamInfo<SoundCase>& info) { return std::string(info.param.name); });

// ---- VGM -----------------------------------------------------------------------------

// The FM writes of the same run on the recording machine, each at the sample of its time.
std::vector<std::string> recordedWrites(const Bytes& tune) {
    // Plays the tune through the player itself rather than through the renderer, which gives a
    // list of writes that owes nothing to the VGM writer. Each line has the form that parseVgm
    // also returns: the sample in decimal, a space, then register=value in upper-case hex.
    TuneFile file(tune);
    platform::RecordingMachine recorder;
    {
        // The inner scope ends the installation and the output selection before the events are
        // read. The card is set up inside it, so the set-up writes are recorded too.
        platform::InstalledMachine installed(recorder);
        const OutputSelection fm_only({.fm = true});
        initSoundcard();
        playTune(file.get());
    }

    std::vector<std::string> writes;
    uint8_t selected = 0;
    for (const auto& event : recorder.eventsOf(platform::RecordingMachine::Kind::PortWrite)) {
        // An FM register is written in two steps: its number goes to port 0x388, then its value to
        // the data port. The number is only remembered here, and a line is made when the value
        // comes. With the FM chip alone selected, other port writes are taken to be values.
        if (event.port == 0x388) {
            selected = static_cast<uint8_t>(event.value);
            continue;
        }
        // A new stream for each write, because std::hex stays set on a stream and would turn the
        // next sample number into hex.
        std::ostringstream line;
        line << host::vgmSampleAt(event.time_ms * 1'000'000) << ' ' << std::hex << std::uppercase
             << int{selected} << '=' << event.value;
        writes.push_back(line.str());
    }
    return writes;
}

TEST(RenderVgm, HoldsEveryWriteAtItsPassAndTheTuneName) {
    const TempDir dir("render_output");
    std::string output = dir.file("phrase.vgm");
    RenderRun run = render(dir, kRestThenNote, true, false, output, "phrase.snd");
    ASSERT_EQ(run.status, 0) << run.stderr_text;
    EXPECT_EQ(run.stderr_text, "");

    Bytes file = readBytes(output);
    host::vgm_reader::ParsedVgm parsed = host::vgm_reader::parseVgm(file);
    ASSERT_EQ(parsed.error, "");
    std::vector<std::string> expected = recordedWrites(kRestThenNote);
    // A reset writes registers 0x01 to 0xF5, which is 245 writes, so two of them account for 490.
    EXPECT_GT(expected.size(), 245u * 2);  // two chip resets and the notes between
    EXPECT_EQ(parsed.writes, expected);
    // 31 passes of 18 ms are 558 ms, or about 24608 samples at the 44100 Hz that VGM counts in.
    int64_t total = host::vgmSampleAt(int64_t{kRestThenNotePasses} * 18'000'000);
    // The length is checked twice: as the sum of the waits in the log, and as the total the header
    // declares at 0x18.
    EXPECT_EQ(parsed.samples, total);
    EXPECT_EQ(host::vgm_reader::le32(file, 0x18), total);
    // The header field at 0x50 is the YM3812's clock in Hz. The format has it from version 1.51
    // on, which is why the version at 0x08 must be at least 0x151.
    EXPECT_EQ(host::vgm_reader::le32(file, 0x50), 3579545u);
    EXPECT_GE(host::vgm_reader::le32(file, 0x08), 0x151u);
    // The request names the tune by its full path; the title keeps its last component only.
    EXPECT_EQ(parsed.title, u"phrase.snd");
}

// One line of the parsed log taken apart, so that tests can compare registers and values as
// numbers.
struct LoggedWrite {
    int64_t sample;
    int reg;
    int value;
};

// The log's writes, as the independent reader finds them.
std::vector<LoggedWrite> loggedWrites(const std::string& path, int64_t& samples) {
    // samples is an output: each call overwrites it with the length of the log just read.
    const host::vgm_reader::ParsedVgm parsed = host::vgm_reader::parseVgm(readBytes(path));
    EXPECT_EQ(parsed.error, "") << path;
    samples = parsed.samples;
    std::vector<LoggedWrite> writes;
    for (const std::string& line : parsed.writes) {
        std::istringstream words(line);
        LoggedWrite write{};
        char equals = 0;
        // A line such as "794 B0=2A" gives sample 794, register 0xB0 and value 0x2A. The hex read
        // of the register stops at the equals sign, which the char then takes.
        words >> std::dec >> write.sample >> std::hex >> write.reg >> equals >> write.value;
        writes.push_back(write);
    }
    return writes;
}

TEST(RenderVgm, MutedPartsAreNeverKeyedOnAndLoopsAreLoggedWhole) {
    const TempDir dir("render_output");
    // The bits of parts count from part 1 at the lowest, so 0b010 leaves part 2 alone sounding.
    ASSERT_EQ(render(dir, kRestThenNote, {.fm = true, .parts = 0b010}, dir.file("two.vgm")).status,
              0);
    int64_t samples = 0;
    int key_ons[3] = {0, 0, 0};
    for (const LoggedWrite& write : loggedWrites(dir.file("two.vgm"), samples)) {
        // Registers 0xB0 to 0xB2 hold the key-on bit, 0x20, of the first three channels. They also
        // hold pitch bits, so a write without 0x20 is no key-on.
        if (write.reg >= 0xB0 && write.reg <= 0xB2 && (write.value & 0x20) != 0)
            ++key_ons[write.reg - 0xB0];
    }
    EXPECT_EQ(key_ons[0], 0);
    EXPECT_GT(key_ons[1], 0);
    EXPECT_EQ(key_ons[2], 0);
    // Muted parts still take their time, so the length equals that of the full tune.
    const int64_t once = host::vgmSampleAt(int64_t{kRestThenNotePasses} * 18'000'000);
    EXPECT_EQ(samples, once) << "the timing is the tune's";

    ASSERT_EQ(render(dir, kRestThenNote, {.fm = true, .loops = 3}, dir.file("three.vgm")).status,
              0);
    const std::vector<std::string> one_loop = recordedWrites(kRestThenNote);
    const std::vector<LoggedWrite> three = loggedWrites(dir.file("three.vgm"), samples);
    EXPECT_EQ(samples, host::vgmSampleAt(3 * int64_t{kRestThenNotePasses} * 18'000'000));
    // An exact multiple holds only if the set-up and closing writes are repeated with the notes in
    // all three loops.
    EXPECT_EQ(three.size(), 3 * one_loop.size()) << "each loop sets the card up and plays it all";
}

TEST(RenderVgm, AFadeIsLoggedAsLevelWritesFallingToSilence) {
    const TempDir dir("render_output");
    ASSERT_EQ(render(dir, kRestThenNote, {.fm = true, .loops = 3}, dir.file("plain.vgm")).status,
              0);
    // Three loops last 3 * 31 * 18 ms = 1674 ms, so a fade of one second starts at 674 ms, inside
    // the second loop, which began at 558 ms. The fade therefore runs on across the start of the
    // third.
    RenderRun faded = render(dir, kRestThenNote, {.fm = true, .loops = 3, .fade_ns = 1'000'000'000},
                             dir.file("faded.vgm"));
    ASSERT_EQ(faded.status, 0) << faded.stderr_text;
    int64_t plain_samples = 0;
    int64_t faded_samples = 0;
    const std::vector<LoggedWrite> plain = loggedWrites(dir.file("plain.vgm"), plain_samples);
    const std::vector<LoggedWrite> fading = loggedWrites(dir.file("faded.vgm"), faded_samples);
    EXPECT_EQ(faded_samples, plain_samples);
    // One second of fade is 44100 samples at VGM's rate, counted back from the end.
    const int64_t fade_start = plain_samples - 44100;
    // Before the fade the logs agree write for write.
    size_t before = 0;
    while (before < plain.size() && plain[before].sample < fade_start)
        ++before;
    // The loop below indexes both logs up to before, so a shorter faded log has to stop the test
    // here.
    ASSERT_GE(fading.size(), before);
    for (size_t i = 0; i < before; ++i) {
        EXPECT_EQ(fading[i].sample, plain[i].sample) << i;
        EXPECT_EQ(fading[i].reg, plain[i].reg) << i;
        EXPECT_EQ(fading[i].value, plain[i].value) << i;
    }
    // In it, the carriers of the three parts (level registers 0x43 to 0x45) lose volume
    // step by step, never gaining any, down to the most attenuation at the end.
    for (int carrier = 0x43; carrier <= 0x45; ++carrier) {
        SCOPED_TRACE(carrier);
        // -1 marks that no level has been seen yet; the first write in the fade has nothing to be
        // compared with.
        int last_level = -1;
        int steps = 0;
        for (size_t i = before; i < fading.size(); ++i) {
            if (fading[i].reg != carrier)
                continue;
            // The low six bits are the attenuation, from 0 at the loudest to 0x3F at the quietest;
            // the top two bits are a separate setting. Falling volume is therefore a rising
            // number.
            const int level = fading[i].value & 0x3F;
            // Writes at the end sample itself are left out of the comparison, but last_level still
            // takes them, so the check after the loop covers the last write in the log.
            if (fading[i].sample < plain_samples && last_level >= 0) {
                EXPECT_GE(level, last_level) << "at sample " << fading[i].sample;
                ++steps;
            }
            last_level = level;
        }
        EXPECT_GT(steps, 20) << "a fall in many steps";
        EXPECT_EQ(last_level, 0x3F);
    }
}

TEST(RenderVgm, TheSameRenderGivesTheSameBytes) {
    const TempDir dir("render_output");
    ASSERT_EQ(render(dir, kRestThenNote, true, false, dir.file("a.vgm")).status, 0);
    ASSERT_EQ(render(dir, kRestThenNote, true, false, dir.file("b.vgm")).status, 0);
    // Both renders use the same tune name, which matters because the log carries it as its title.
    EXPECT_TRUE(readBytes(dir.file("a.vgm")) == readBytes(dir.file("b.vgm")));
}

TEST(RenderVgm, WithTheSpeakerToo_TheLogHoldsTheFmChipAndSaysSo) {
    const TempDir dir("render_output");
    std::string output = dir.file("both.vgm");
    RenderRun run = render(dir, kRestThenNote, true, true, output);
    EXPECT_EQ(run.status, 0);
    // The message is a note and not an error, so the status stays 0 and the log is still written.
    EXPECT_EQ(run.stderr_text,
              "play: note: " + output + " records the FM chip only; the PC speaker is not in it\n");
    // The same tune rendered without the speaker must give identical bytes: asking for the speaker
    // changes the message and nothing in the log.
    EXPECT_EQ(readBytes(output), [&] {
        render(dir, kRestThenNote, true, false, dir.file("fm.vgm"));
        return readBytes(dir.file("fm.vgm"));
    }());
}

// adplay, an independent player, must accept the log and sound it for about its length.
TEST(RenderVgm, AdplayPlaysTheLog) {
    const std::string adplay = testsupport::findProgram("adplay");
    // A missing adplay fails the test; it is not skipped.
    ASSERT_FALSE(adplay.empty()) << testsupport::programMissing("adplay", "adplay");
    const TempDir dir("render_output");
    std::string vgm = dir.file("held.vgm");
    ASSERT_EQ(render(dir, kHeldNote, true, false, vgm).status, 0);
    std::string wav = dir.file("adplay.wav");
    testsupport::SpawnOptions options;
    options.stdout_path = dir.file("adplay.out");
    options.stderr_path = dir.file("adplay.err");
    const testsupport::SpawnOutcome played =
        testsupport::spawnAndWait(adplay, {"-o", "-O", "disk", "-d", wav, vgm}, options);
    // 0 only when adplay exited by itself, not killed by a signal (128 + n).
    ASSERT_EQ(played.exit_status, 0) << testsupport::readText(options.stderr_path);

    Sound sound = readSound(wav);
    ASSERT_TRUE(sound.opened) << sf_strerror(nullptr);
    double seconds = static_cast<double>(sound.samples.size()) / sound.info.samplerate;
    // 51 passes of 18 ms are 0.918 s; the tolerance of 0.1 s leaves the player some freedom at the
    // ends.
    EXPECT_NEAR(seconds, kHeldNotePasses * 0.018, 0.1);
    // The middle four fifths, clear of the attack and of the tune's end.
    size_t from = sound.samples.size() / 10, to = sound.samples.size() * 9 / 10;
    EXPECT_GT(rms(sound.samples, from, to), 0.01);
    EXPECT_NEAR(pitchHz(sound.samples, from, to, sound.info.samplerate), kHeldNoteHz,
                kHeldNoteHz * 0.01);
}

// ---- errors --------------------------------------------------------------------------

struct ErrorCase {
    const char* what;
    bool adlib;
    bool speaker;
    std::string output_name;  // in the test's folder
    // Must hold one @, as only the first is replaced.
    std::string message;      // after "play: ", with @ standing for the output path
};

TEST(RenderErrors, OneLineExitOneAndNoFileLeft) {
    const ErrorCase cases[] = {
        {"unknown extension", true, false, "out.aiff",
         "cannot tell the format of @: give it a name ending in .wav, .flac, .ogg, .opus, .mp3 or "
         ".vgm"},
        {"no extension", true, false, "out",
         "cannot tell the format of @: give it a name ending in .wav, .flac, .ogg, .opus, .mp3 or "
         ".vgm"},
        {"a dot file is a name, not an extension", true, false, ".wav",
         "cannot tell the format of @: give it a name ending in .wav, .flac, .ogg, .opus, .mp3 or "
         ".vgm"},
        {"speaker alone into VGM", false, true, "out.vgm",
         "a VGM file holds the FM chip only, so -s alone leaves @ nothing to hold: add -a, or "
         "write .wav, .flac, .ogg, .opus or .mp3"},
        {"missing folder", true, false, "no/such/folder/out.wav",
         "cannot create @: No such file or directory"},
        {"missing folder for VGM", true, false, "no/such/folder/out.vgm",
         "cannot create @: No such file or directory"},
    };
    for (ErrorCase c : cases) {
        // A new folder for each case, so no file from an earlier case can be mistaken for this
        // one's output.
        const TempDir dir("render_output");
        std::string output = dir.file(c.output_name);
        RenderRun run = render(dir, kHeldNote, c.adlib, c.speaker, output);
        std::string message = c.message;
        message.replace(message.find('@'), 1, output);
        EXPECT_EQ(run.status, 1) << c.what;
        // Comparing the whole text also shows that nothing else was printed.
        EXPECT_EQ(run.stderr_text, "play: " + message + "\n") << c.what;
        EXPECT_FALSE(exists(output)) << c.what;
    }
}

TEST(RenderErrors, AFullDiskIsReportedAndTheDeviceKept) {
    // /dev/full has no extension, so the test reaches it through a link named as a sound file.
    for (const char* name : {"full.wav", "full.flac", "full.vgm"}) {
        const TempDir dir("render_output");
        std::string link = dir.file(name);
        // /dev/full can be opened, but writing to it fails with "No space left on device".
        ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
        RenderRun run = render(dir, kHeldNote, true, false, link);
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_EQ(run.stderr_text, "play: cannot write " + link + ": No space left on device\n")
            << name;
        // A failed render removes its output; the device behind the link has to survive that.
        EXPECT_TRUE(exists("/dev/full"));
    }
}

TEST(RenderErrors, TheOutputMayNotBeTheTune) {
    const TempDir dir("render_output");
    // The .wav name passes the check of the format, so the refusal can come only from the output
    // being the tune itself.
    std::string tune = dir.file("tune.wav");  // a tune file with a sound file's name
    RenderRun run = render(dir, kHeldNote, true, false, tune, "tune.wav");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.stderr_text, "play: will not write " + tune + " over the tune it plays\n");
    // The tune's bytes must be untouched, which shows the refusal comes before the output is
    // opened for writing.
    EXPECT_EQ(readBytes(tune), kHeldNote);
}

TEST(RenderErrors, ASoundFileAtItsSizeLimitStopsTheRenderValidAndSaysSo) {
    for (const char* name : {"limited.wav", "limited.flac"}) {
        const TempDir dir("render_output");
        std::string output = dir.file(name);
        // The tune is given straight from memory with no file behind it, so the name long.snd
        // serves for messages only.
        const TuneImage tune{kLongTune, kLongTune.size(), std::nullopt};
        RenderRequest request{"long.snd", output};
        request.settings.fm = true;
        request.sound_sample_limit = 10000;  // 11.6 passes of the ten minutes: the render stops
        CapturedStderr captured;
        int status = renderTune(tune, request).exit_status;
        std::string message = captured.text();
        EXPECT_EQ(status, 1) << name;
        // 10000 samples at 48000 Hz are 0.21 s, which the play time shows as 0:00.
        EXPECT_EQ(message, "play: " + output +
                               " reached the largest size its format holds; it ends at 0:00\n");
        Sound sound = readSound(output);
        ASSERT_TRUE(sound.opened) << name;
        // The limit is kept to the sample: 10000 lies inside the twelfth pass, between 9504 and
        // 10368.
        EXPECT_EQ(sound.info.frames, 10000) << name;
    }
}

// The writes that end every render on the FM chip: the three key-offs, then the reset.
std::vector<std::string> closingWrites() {
    // 250 writes in all: three key-offs, 245 registers set to zero and two final values.
    std::vector<std::string> writes = {"B0=0", "B1=0", "B2=0"};
    std::ostringstream reg;
    for (int r = 0x01; r <= 0xF5; ++r) {
        reg.str("");
        reg << std::hex << std::uppercase << r << "=0";
        writes.push_back(reg.str());
    }
    // These follow the loop because it has just set both registers to zero; the order is part of
    // what is compared.
    writes.push_back("1=20");
    writes.push_back("BD=20");
    return writes;
}

TEST(RenderErrors, AVgmAtItsLengthLimitStopsInTimeForItsLastWritesAndAddsUp) {
    const TempDir dir("render_output");
    std::string output = dir.file("limited.vgm");
    const TuneImage tune{kLongTune, kLongTune.size(), std::nullopt};
    RenderRequest request{"long.snd", output};
    request.settings.fm = true;
    constexpr int64_t kLimit = 44100;  // one second of the ten minutes
    request.vgm_sample_limit = kLimit;
    CapturedStderr captured;
    int status = renderTune(tune, request).exit_status;
    std::string message = captured.text();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(message,
              "play: " + output + " reached the largest size its format holds; it ends at 0:00\n");

    Bytes file = readBytes(output);
    host::vgm_reader::ParsedVgm parsed = host::vgm_reader::parseVgm(file);
    ASSERT_EQ(parsed.error, "");
    // A log cut short must still declare the length that its waits add up to.
    EXPECT_EQ(parsed.samples, host::vgm_reader::le32(file, 0x18))
        << "the waits do not add up to the declared length";
    EXPECT_LE(parsed.samples, kLimit);
    // A pass is 793.8 samples, here 794. The render stops while two passes of room are left and
    // can stop only between passes, which may cost one more: 44100 - 3 * 794 = 41718.
    EXPECT_GT(parsed.samples, kLimit - 3 * 794) << "stopped sooner than it had to";
    // The closing writes are all in the log, and none falls after its end.
    std::vector<std::string> expected = closingWrites();
    // Guards the iterator arithmetic below, which would reach before the start of a shorter list.
    ASSERT_GE(parsed.writes.size(), expected.size());
    std::vector<std::string> last(
        parsed.writes.end() - static_cast<std::ptrdiff_t>(expected.size()), parsed.writes.end());
    for (std::string& write : last) {
        // The time is checked first and then cut off, since the expected lines hold only
        // register=value.
        EXPECT_LE(std::stoll(write.substr(0, write.find(' '))), parsed.samples) << write;
        write = write.substr(write.find(' ') + 1);
    }
    EXPECT_EQ(last, expected);
}

// ---- stopping by a signal ------------------------------------------------------------

class RenderSignals : public testing::TestWithParam<int> {};

TEST_P(RenderSignals, StopTheRenderWithAFinishedFileAndTellTheSignalToDieOf) {
    int signal_number = GetParam();
    const TempDir dir("render_output");
    std::string output = dir.file("stopped.wav");
    // Ten minutes of music take far longer than this to render, even at speed.
    std::thread stopper([signal_number] {
        // The wait lets the render put its signal handling in place; a signal that came before
        // that would end the test program.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(getpid(), signal_number);
    });
    RenderRun run = render(dir, kLongTune, true, false, output);
    // Joined before any ASSERT can return from the test, because destroying a thread that is still
    // joinable ends the program.
    stopper.join();
    // The shell's convention for death by a signal: SIGTERM, 15, gives 143.
    EXPECT_EQ(run.status, 128 + signal_number);
    EXPECT_EQ(run.stopping_signal, signal_number);
    EXPECT_EQ(run.stderr_text, "");
    Sound sound = readSound(output);
    ASSERT_TRUE(sound.opened) << "the stopped render left no valid file";
    EXPECT_GT(sound.info.frames, 0);
    // Fewer frames than the whole tune's 32767 passes, so the signal really cut the render short.
    EXPECT_LT(sound.info.frames, int64_t{32767} * kSamplesPerPass);
    EXPECT_EQ(sound.info.frames % kSamplesPerPass, 0) << "ends at the end of a pass";
    struct sigaction now {};
    // With a null new action, sigaction changes nothing and only reports the handler in force.
    sigaction(signal_number, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the render's handler stays installed";
}

INSTANTIATE_TEST_SUITE_P(StopSignals, RenderSignals,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT));

}  // namespace
