// The built play program: its messages and exit statuses, and short live runs on SDL's
// dummy audio driver.
#include "tune_bytes.h"

#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"
#include "version.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using testsupport::TempDir;

struct Outcome {
    int exitStatus = -1;  // 128 + n when killed by signal n
    std::string out, err;
    double seconds = 0;
};

// Runs play with the arguments, standard input from /dev/null; sends signal_number after
// signal_after if that is set. A run that outlives the limit is killed, so no test hangs.
Outcome runPlay(const std::vector<std::string>& arguments, int signal_number = 0,
                std::chrono::milliseconds signal_after = std::chrono::milliseconds(0),
                const std::string& audio_driver = "dummy") {
    const TempDir dir("play_program_test");
    testsupport::SpawnOptions options;
    options.stdout_path = dir.file("stdout");
    options.stderr_path = dir.file("stderr");
    options.environment = {"SDL_AUDIODRIVER=" + audio_driver};
    options.signal_number = signal_number;
    options.signal_after = signal_after;
    options.time_limit = std::chrono::seconds(30);
    const testsupport::SpawnOutcome run =
        testsupport::spawnAndWait(PLAY_PROGRAM, arguments, options);
    return {run.exit_status, testsupport::readText(options.stdout_path),
            testsupport::readText(options.stderr_path), run.seconds};
}

TEST(PlayProgram, RefusalsPrintTheirMessageOnStandardOutputAndExitOne) {
    const TempDir dir("play_program_test");
    const std::string missing = dir.file("no_such_tune.snd");
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{}, "Usage: play filename\n\n-a  adlib/sound blaster\n-s  PC speaker\n"},
        {{"-x", "tune.snd"}, "Illegal option : -x\n"},
        {{"tune.snd", "-a"}, "Illegal option : tune.snd\n"},
        {{"tune.snd"}, "Must select either adlib/SB or PC speaker or both.\n"},
        {{"-a", missing}, "Error opening file : " + missing + "\n"},
        // --help and --version count only alone; -h is no option, and alone a tune's name
        {{"--help", "tune.snd"}, "Illegal option : --help\n"},
        {{"-h", "tune.snd"}, "Illegal option : -h\n"},
        {{"-h"}, "Must select either adlib/SB or PC speaker or both.\n"},
    };
    for (const Case& c : cases) {
        Outcome outcome = runPlay(c.arguments);
        EXPECT_EQ(outcome.exitStatus, 1) << c.out;
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, "") << c.out;
    }
}

TEST(PlayProgram, HelpAndVersionAloneGoToStandardOutputWithStatusZero) {
    const Outcome help = runPlay({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: play [-a] [-s] [-o FILE] tune.snd\n", 0), 0u) << help.out;
    const Outcome version = runPlay({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out, std::string("play ") + kProjectVersion + "\n");
}

TEST(PlayProgram, AudioDeviceThatCannotOpenIsOneLineOnStandardErrorAndExitOne) {
    const TempDir dir("play_program_test");
    const std::string tune = dir.write("unplayed.snd", tuneBytes({{tone(20, 254)}, {}, {}}));
    Outcome outcome = runPlay({"-a", tune}, 0, std::chrono::milliseconds(0), "no_such_driver");
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err.rfind("play: ", 0), 0u) << outcome.err;
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
}

TEST(PlayProgram, PlaysAShortTuneForAboutAsLongAsItsPasses) {
    // Part 1 ends first: 20 passes of its note and one of its trailer, 21 * 18 ms = 378 ms.
    const TempDir dir("play_program_test");
    const std::string tune = dir.write(
        "short.snd", tuneBytes({{tone(20, 254)}, {tone(40, 500)}, {tone(40, 300)}}));
    Outcome outcome = runPlay({"-a", "-s", tune});
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_GE(outcome.seconds, 0.3);
    EXPECT_LT(outcome.seconds, 10.0);
}

TEST(PlayProgram, StopSignalEndsPlaybackWithStatus128PlusItsNumber) {
    // A tune of 1000 passes, about 18 s, stopped after a moment.
    const TempDir dir("play_program_test");
    const std::string tune = dir.write(
        "long.snd", tuneBytes({{tone(1000, 254)}, {tone(1000, 500)}, {tone(1000, 300)}}));
    Outcome outcome = runPlay({"-a", tune}, SIGTERM, std::chrono::milliseconds(500));
    EXPECT_EQ(outcome.exitStatus, 128 + SIGTERM) << outcome.err;
    EXPECT_LT(outcome.seconds, 10.0);
}

}  // namespace
