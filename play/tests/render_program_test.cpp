// The built play program with -o FILE: what it writes, prints and exits with, run as a
// user would, with standard error a file or a terminal.
#include "ignoring_start.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"
#include "tune_bytes.h"

#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::exists;
using testsupport::readText;
using testsupport::TempDir;

// Part 1 holds divisor 254 for 20 ticks; parts 2 and 3 rest longer: 21 passes.
const Bytes kShortTune = tuneBytes({{tone(20, 254)}, {rest(60)}, {rest(60)}});
constexpr int kShortTunePasses = 21;

const Bytes kLongTune = longTune();

struct Outcome {
    int exit_status = -1;  // 128 + n when killed by signal n
    int killed_by = 0;     // n when killed by signal n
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
    const testsupport::SpawnOutcome run =
        testsupport::spawnAndWait(PLAY_PROGRAM, arguments, options);
    outcome.exit_status = run.exit_status;
    outcome.killed_by = run.killed_by;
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

// Each stop signal ends the render with a valid, finished file; then play dies of it.
TEST(PlayRenderProgram, AStopSignalEndsTheRenderWithAValidFileAndTheProgramDiesOfIt) {
    testsupport::forbidCoreFiles();  // SIGQUIT's default action dumps core
    const TempDir dir("render_program");
    std::string tune = dir.write("long.snd", kLongTune);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        for (const char* name : {"stopped.wav", "stopped.flac"}) {
            SCOPED_TRACE(std::string(strsignal(signal_number)) + ", " + name);
            std::string output = dir.file(name);
            Outcome outcome = runPlay(dir, {"-a", "-o", output, tune}, signal_number,
                                      std::chrono::milliseconds(300));
            EXPECT_EQ(outcome.killed_by, signal_number);
            EXPECT_EQ(outcome.exit_status, 128 + signal_number);
            EXPECT_EQ(outcome.out, "");
            EXPECT_EQ(outcome.err, "");
            int64_t frames = soundFrames(output);
            EXPECT_GT(frames, 0);
            EXPECT_EQ(frames % 864, 0);
        }
    }
}

// nohup play -o ..., or a render started with SIGINT ignored: the signal does not stop it.
TEST(PlayRenderProgram, AStopSignalIgnoredAtStartDoesNotStopTheRender) {
    const TempDir dir("render_program");
    // 3000 passes and the trailer's: long enough to render that the signal comes midway.
    std::string tune =
        dir.write("tune.snd", tuneBytes({{tone(3000, 254)}, {tone(3000, 500)}, {tone(3000, 312)}}));
    for (const IgnoringStart& c : ignoringStarts(PLAY_PROGRAM)) {
        SCOPED_TRACE(c.name);
        const std::string output = dir.file("whole.wav");
        std::vector<std::string> arguments(c.command.begin() + 1, c.command.end());
        arguments.insert(arguments.end(), {"-a", "-o", output, tune});
        testsupport::SpawnOptions options;
        options.stdout_path = dir.file("stdout");
        options.stderr_path = dir.file("stderr");
        options.signal_number = c.signal_number;
        options.signal_after = std::chrono::milliseconds(200);
        const testsupport::SpawnOutcome run =
            testsupport::spawnAndWait(c.command.front(), arguments, options);
        EXPECT_EQ(run.killed_by, 0);
        EXPECT_EQ(run.exit_status, 0) << readText(options.stderr_path);
        EXPECT_EQ(soundFrames(output), 3001 * 864) << "the render was cut short";
    }
}

char processState(pid_t pid) {
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    const size_t name_end = stat.rfind(')');  // the name in parentheses may hold spaces
    return name_end != std::string::npos && name_end + 2 < stat.size() ? stat[name_end + 2] : '?';
}

// Everything the fifo gives until its writer closes it; stops after a while without data.
std::string readToTheEnd(int fd) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 10000) <= 0)
            break;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

// Ctrl-C while play waits to write into a pipe whose reader is slow: the write goes on
// once the handler has taken note (it is not a write error), the stream comes out whole,
// and then play dies of the signal.
TEST(PlayRenderProgram, CtrlCDuringASlowWriteIsNoWriteError) {
    const TempDir dir("render_program");
    std::string tune = dir.write("long.snd", kLongTune);
    const std::string whole = dir.file("whole.vgm");
    ASSERT_EQ(runPlay(dir, {"-a", "-o", whole, tune}).exit_status, 0);

    // A VGM is written at its end, in one go: into a pipe that is already full, so that
    // play sits in write() with nothing written when the signal comes.
    const std::string fifo = dir.file("slow.vgm");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int filler = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(filler, 0);
    const int capacity = fcntl(filler, F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    const std::string padding(static_cast<size_t>(capacity), 'x');
    ASSERT_EQ(write(filler, padding.data(), padding.size()), static_cast<ssize_t>(padding.size()));
    close(filler);
    fcntl(reader, F_SETFL, 0);  // blocking reads from here on

    std::string received;
    bool was_waiting = false;
    testsupport::SpawnOptions options;
    options.stdout_path = dir.file("stdout");
    options.stderr_path = dir.file("stderr");
    options.while_running = [&](pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (processState(pid) != 'S' && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        was_waiting = processState(pid) == 'S';
        kill(pid, SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the slow reader
        received = readToTheEnd(reader);
    };
    const testsupport::SpawnOutcome run =
        testsupport::spawnAndWait(PLAY_PROGRAM, {"-a", "-o", fifo, tune}, options);
    close(reader);
    EXPECT_TRUE(was_waiting) << "play never waited on the full pipe";
    EXPECT_EQ(readText(options.stderr_path), "");
    EXPECT_EQ(run.killed_by, SIGINT);
    ASSERT_GE(received.size(), padding.size());
    EXPECT_EQ(received.substr(0, padding.size()), padding);
    EXPECT_TRUE(received.substr(padding.size()) == readText(whole))
        << "the stream differs from an uninterrupted render's";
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
    EXPECT_EQ(sound.killed_by, SIGTERM);
    EXPECT_EQ(sound.exit_status, 128 + SIGTERM);
    EXPECT_NE(shown.find("\r\033[K  rendering 0:"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" / 9:49"), std::string::npos) << shown;
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << "the line is left on the terminal";
}

}  // namespace
