// The built play program: its messages and exit statuses, and short live runs on SDL's
// dummy audio driver.
#include "tune_bytes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
    int exitStatus = -1;  // 128 + n when killed by signal n
    std::string out, err;
    double seconds = 0;
};

std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "play_program_test_" + std::to_string(getpid()) + "_" + name;
}

std::string slurp(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs play with the arguments, standard input from /dev/null; sends signal_number after
// signal_after if that is set. A run that outlives the limit is killed, so no test hangs.
Outcome runPlay(const std::vector<std::string>& arguments, int signal_number = 0,
                std::chrono::milliseconds signal_after = std::chrono::milliseconds(0),
                const std::string& audio_driver = "dummy") {
    const std::string outPath = tempPath("stdout"), errPath = tempPath("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> environment = {"SDL_AUDIODRIVER=" + audio_driver};
    for (char** entry = environ; *entry; ++entry) {
        if (std::string(*entry).rfind("SDL_AUDIODRIVER=", 0) != 0) environment.push_back(*entry);
    }
    std::vector<char*> envp, argv = {const_cast<char*>(PLAY_PROGRAM)};
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = arguments;
    for (auto& argument : args) argv.push_back(argument.data());
    argv.push_back(nullptr);

    Outcome outcome;
    const auto start = Clock::now();
    pid_t child = 0;
    int spawned = posix_spawn(&child, PLAY_PROGRAM, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << PLAY_PROGRAM;
        return outcome;
    }
    constexpr auto kLimit = std::chrono::seconds(30);
    bool signalled = signal_number == 0;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        const auto elapsed = Clock::now() - start;
        if (!signalled && elapsed >= signal_after) {
            kill(child, signal_number);
            signalled = true;
        }
        if (elapsed > kLimit) {
            ADD_FAILURE() << "play did not end within the limit";
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = slurp(outPath);
    outcome.err = slurp(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return outcome;
}

std::string writeTune(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = tempPath(name);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(PlayProgram, RefusalsPrintTheirMessageOnStandardOutputAndExitOne) {
    const std::string missing = tempPath("no_such_tune.snd");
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
    };
    for (const Case& c : cases) {
        Outcome outcome = runPlay(c.arguments);
        EXPECT_EQ(outcome.exitStatus, 1) << c.out;
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, "") << c.out;
    }
}

TEST(PlayProgram, AudioDeviceThatCannotOpenIsOneLineOnStandardErrorAndExitOne) {
    const std::string tune = writeTune("unplayed.snd", tuneBytes({{tone(20, 254)}, {}, {}}));
    Outcome outcome = runPlay({"-a", tune}, 0, std::chrono::milliseconds(0), "no_such_driver");
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err.rfind("play: ", 0), 0u) << outcome.err;
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
    std::remove(tune.c_str());
}

TEST(PlayProgram, PlaysAShortTuneForAboutAsLongAsItsPasses) {
    // Part 1 ends first: 20 passes of its note and one of its trailer, 21 * 18 ms = 378 ms.
    const std::string tune = writeTune(
        "short.snd", tuneBytes({{tone(20, 254)}, {tone(40, 500)}, {tone(40, 300)}}));
    Outcome outcome = runPlay({"-a", "-s", tune});
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_GE(outcome.seconds, 0.3);
    EXPECT_LT(outcome.seconds, 10.0);
    std::remove(tune.c_str());
}

TEST(PlayProgram, StopSignalEndsPlaybackWithStatus128PlusItsNumber) {
    // A tune of 1000 passes, about 18 s, stopped after a moment.
    const std::string tune = writeTune(
        "long.snd", tuneBytes({{tone(1000, 254)}, {tone(1000, 500)}, {tone(1000, 300)}}));
    Outcome outcome = runPlay({"-a", tune}, SIGTERM, std::chrono::milliseconds(500));
    EXPECT_EQ(outcome.exitStatus, 128 + SIGTERM) << outcome.err;
    EXPECT_LT(outcome.seconds, 10.0);
    std::remove(tune.c_str());
}

}  // namespace
