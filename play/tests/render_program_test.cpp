// The built play program with -o FILE: what it writes, prints and exits with, run as a
// user would, with standard error a file or a terminal.
#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"
#include "tune_bytes.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::exists;
using testsupport::readText;
using testsupport::TempDir;

// Part 1 holds divisor 254 for 20 ticks; parts 2 and 3 rest longer: 21 passes.
// clang-format off
const Bytes kShortTune = {0x08, 0x00, 0x0F, 0x00, 0x16, 0x00, 0x1D, 0x00,
                          0x14, 0x00, 0x0F, 0x0E, 0x00, 0xFF, 0xFF,
                          0x3C, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                          0x3C, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF};
// clang-format on
constexpr int kShortTunePasses = 21;

const Bytes kLongTune = longTune();

struct Outcome {
    int exit_status = -1;  // 128 + n when killed by signal n
    std::string out, err;
};

// Runs play with standard input from /dev/null and standard error into stderr_path (a file,
// or a terminal's device); sends signal_number after signal_after if set. A run that
// outlives the limit is killed, so no test hangs.
Outcome runPlay(const TempDir& dir, const std::vector<std::string>& arguments,
                int signal_number = 0, std::chrono::milliseconds signal_after = {},
                const std::string& stderr_path = "") {
    testsupport::SpawnOptions options;
    options.stdout_path = dir.file("stdout");
    options.stderr_path = stderr_path.empty() ? dir.file("stderr") : stderr_path;
    options.signal_number = signal_number;
    options.signal_after = signal_after;
    options.time_limit = std::chrono::seconds(60);
    Outcome outcome;
    outcome.exit_status = testsupport::spawnAndWait(PLAY_PROGRAM, arguments, options).exit_status;
    outcome.out = readText(options.stdout_path);
    if (stderr_path.empty())
        outcome.err = readText(options.stderr_path);
    return outcome;
}

int64_t soundFrames(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return -1;
    sf_close(file);
    return info.frames;
}

TEST(PlayRenderProgram, RendersEachFormatSilently) {
    const TempDir dir("render_program");
    std::string tune = dir.write("short.snd", kShortTune);
    for (const char* name : {"out.wav", "out.flac"}) {
        Outcome outcome = runPlay(dir, {"-a", "-s", "-o", dir.file(name), tune});
        EXPECT_EQ(outcome.exit_status, 0) << name << ": " << outcome.err;
        EXPECT_EQ(outcome.out, "") << name;
        EXPECT_EQ(outcome.err, "") << name;
        EXPECT_EQ(soundFrames(dir.file(name)), kShortTunePasses * 864) << name;
    }
    Outcome outcome = runPlay(dir, {"-o", dir.file("out.vgm"), "-a", tune});  // -o anywhere before
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(readText(dir.file("out.vgm")).substr(0, 4), "Vgm ");
}

TEST(PlayRenderProgram, CommandLineErrors) {
    const TempDir dir("render_program");
    std::string tune = dir.write("short.snd", kShortTune);
    const std::string needs_file = "play: -o needs a file name: play [-a] [-s] -o FILE tune.snd\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"-a", "-o"}, "", needs_file},
        {{"-a", "-o", dir.file("out.wav")}, "", needs_file},  // the tune's name is missing
        {{"-o", dir.file("out.wav"), tune},
         "Must select either adlib/SB or PC speaker or both.\n",
         ""},
        {{"-a", "-o", dir.file("out.wav"), dir.file("missing.snd")},
         "Error opening file : " + dir.file("missing.snd") + "\n",
         ""},
        {{"-a", "-o", dir.file("out.aiff"), tune},
         "",
         "play: cannot tell the format of " + dir.file("out.aiff") +
             ": give it a name ending in .wav, .flac, .ogg, .opus, .mp3 or .vgm\n"},
        {{"-s", "-o", dir.file("out.vgm"), tune},
         "",
         "play: a VGM file holds the FM chip only, so -s alone leaves " + dir.file("out.vgm") +
             " nothing to hold: add -a, or write .wav, .flac, .ogg, .opus or .mp3\n"},
        {{"-a", "-o", dir.file("missing/out.wav"), tune},
         "",
         "play: cannot create " + dir.file("missing/out.wav") + ": No such file or directory\n"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& argument : c.arguments)
            line += " " + argument;
        Outcome outcome = runPlay(dir, c.arguments);
        EXPECT_EQ(outcome.exit_status, 1) << "play" << line;
        EXPECT_EQ(outcome.out, c.out) << "play" << line;
        EXPECT_EQ(outcome.err, c.err) << "play" << line;
        EXPECT_FALSE(exists(dir.file("out.wav")) || exists(dir.file("out.aiff")) ||
                     exists(dir.file("out.vgm")))
            << "play" << line;
    }
}

TEST(PlayRenderProgram, ASignalEndsTheRenderWithAValidFile) {
    const TempDir dir("render_program");
    std::string tune = dir.write("long.snd", kLongTune);
    std::string output = dir.file("stopped.wav");
    Outcome outcome =
        runPlay(dir, {"-a", "-o", output, tune}, SIGINT, std::chrono::milliseconds(300));
    EXPECT_EQ(outcome.exit_status, 128 + SIGINT);
    EXPECT_EQ(outcome.out, "");
    int64_t frames = soundFrames(output);
    EXPECT_GT(frames, 0);
    EXPECT_EQ(frames % 864, 0);
}

// On a terminal the render shows its progress on one line and wipes it at the end.
TEST(PlayRenderProgram, ShowsProgressOnATerminalAndClearsIt) {
    int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    std::string device = ptsname(terminal);
    // Held open here so that the reader waits between the runs; its close ends the reading.
    int held_open = open(device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held_open, 0);
    std::string shown;
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, static_cast<size_t>(got));
    });
    const TempDir dir("render_program");
    std::string tune = dir.write("long.snd", kLongTune);
    Outcome outcome = runPlay(dir, {"-a", "-o", dir.file("out.vgm"), tune}, 0, {}, device);
    // The VGM render of ten minutes is quick; a sound file's takes long enough for several lines.
    Outcome sound = runPlay(dir, {"-a", "-o", dir.file("out.wav"), tune}, SIGTERM,
                            std::chrono::milliseconds(900), device);
    close(held_open);
    reader.join();
    close(terminal);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(sound.exit_status, 128 + SIGTERM);
    EXPECT_NE(shown.find("\r\033[K  rendering 0:"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" / 9:49"), std::string::npos) << shown;
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << "the line is left on the terminal";
}

}  // namespace
