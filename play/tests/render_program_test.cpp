// The built play program with -o FILE: what it writes, prints and exits with, run as a
// user would, with standard error a file or a terminal.
#include "ignoring_start.h"
#include "sound_read_back.h"
#include "testsupport/installed_program.h"
#include "testsupport/pseudo_terminal.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"
#include "tune_bytes.h"

#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using sound_read_back::samplesOf;
using testsupport::exists;
using testsupport::readBytes;
using testsupport::readText;
using testsupport::TempDir;

// Part 1 holds divisor 254 for 20 ticks; parts 2 and 3 rest longer: 21 passes.
const Bytes kShortTune = tuneBytes({{tone(20, 254)}, {rest(60)}, {rest(60)}});
constexpr int kShortTunePasses = 21;

const Bytes kLongTune = longTune();

// Only against a hang: on a busy machine a render of a minute's sound can take minutes.
constexpr std::chrono::seconds kRenderTimeLimit{300};

using Outcome = testsupport::ProgramOutput;

// Runs play with standard input from /dev/null and standard error into a file read back, or
// into stderr_path where one is given (a terminal's device; err then stays empty); sends
// signal_number after signal_after if set. A run that outlives the limit is killed, so no
// test hangs.
Outcome runPlay(const TempDir& dir, const std::vector<std::string>& arguments,
                int signal_number = 0, std::chrono::milliseconds signal_after = {},
                const std::string& stderr_path = "") {
    testsupport::SpawnOptions options;
    options.stderr_path = stderr_path;
    options.signal_number = signal_number;
    options.signal_after = signal_after;
    options.time_limit = kRenderTimeLimit;
    return testsupport::runWithOutputIn(dir, PLAY_PROGRAM, arguments, options);
}

int64_t soundFrames(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return -1;
    sf_close(file);
    return info.frames;
}

// Names in the folder that start with a dot: temporary files, being written or left behind.
std::vector<std::string> hiddenNamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.front() == '.')
            names.push_back(name);
    }
    return names;
}
std::vector<std::string> hiddenNamesIn(const TempDir& dir) {
    return hiddenNamesIn(dir.file(""));
}

// Waits until play's temporary file in folder holds sound past the file's header: play has
// been set up, its stop signals are watched, and the render is under way. However slowly
// a busy machine runs play, a signal sent then comes in the middle of the render. False if
// play ended first or that took longer than limit.
bool waitUntilRendering(const std::string& folder, pid_t pid,
                        std::chrono::seconds limit = kRenderTimeLimit) {
    constexpr uintmax_t kPastTheHeader = 4096;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const char state = testsupport::processState(pid);
        if (state == '?' || state == 'Z')
            return false;
        for (const std::string& name : hiddenNamesIn(folder)) {
            std::error_code error;
            const uintmax_t size = std::filesystem::file_size(folder + "/" + name, error);
            if (!error && size > kPastTheHeader)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

struct RenderRun {
    testsupport::SpawnOutcome run;
    bool rendering = false;  // the render got under way, and act was called
};

// Runs program (play, or what starts it) with arguments, the output going into folder, and
// calls act with its pid once the render is under way.
RenderRun actWhileRendering(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& folder, const std::function<void(pid_t)>& act,
                            testsupport::SpawnOptions options) {
    RenderRun outcome;
    options.while_running = [&](pid_t pid) {
        outcome.rendering = waitUntilRendering(folder, pid);
        if (outcome.rendering)
            act(pid);
    };
    outcome.run = testsupport::spawnAndWait(program, arguments, options);
    return outcome;
}

// The same, with act sending these signals one after the other.
RenderRun signalWhileRendering(const std::string& program,
                               const std::vector<std::string>& arguments, const std::string& folder,
                               const std::vector<int>& signal_numbers,
                               const testsupport::SpawnOptions& options) {
    const auto signal = [&](pid_t pid) {
        for (const int signal_number : signal_numbers)
            kill(pid, signal_number);
    };
    return actWhileRendering(program, arguments, folder, signal, options);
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
    const std::string folder = dir.file("folder.snd");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string tune_by_another_name = dir.file("linked.wav");
    ASSERT_EQ(link(tune.c_str(), tune_by_another_name.c_str()), 0);
    const std::string needs_file = "play: -o needs a file name: play [-a] [-s] -o FILE tune.snd\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"-a", "-o"}, "", needs_file},
        // the tune's name is missing: what is missing, and the usage
        {{"-a", "-o", dir.file("out.wav")},
         "",
         "play: no tune given after -o " + dir.file("out.wav") +
             "\nUsage: play [-a] [-s] [-o FILE] [--format FMT] [--parts LIST] [--loop N] "
             "[--fade SECONDS] tune.snd\n"},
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
        {{"-a", "-o", dir.file("out.wav"), folder}, "Error opening file : " + folder + "\n", ""},
        // The tune is played from memory; the check still knows the file it came from.
        {{"-a", "-o", tune_by_another_name, tune},
         "",
         "play: will not write " + tune_by_another_name + " over the tune it plays\n"},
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
    EXPECT_EQ(readBytes(tune), kShortTune) << "the tune was written over";
}

// Each stop signal ends the render with a valid, finished file; then play dies of it.
TEST(PlayRenderProgram, AStopSignalEndsTheRenderWithAValidFileAndTheProgramDiesOfIt) {
    testsupport::forbidCoreFiles();  // SIGQUIT's default action dumps core
    const TempDir dir("render_program");
    std::string tune = dir.write("long.snd", kLongTune);
    testsupport::SpawnOptions options;
    options.stdout_path = dir.file("stdout");
    options.stderr_path = dir.file("stderr");
    options.time_limit = kRenderTimeLimit;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        for (const char* name : {"stopped.wav", "stopped.flac"}) {
            SCOPED_TRACE(std::string(strsignal(signal_number)) + ", " + name);
            std::string output = dir.file(name);
            const RenderRun outcome = signalWhileRendering(PLAY_PROGRAM, {"-a", "-o", output, tune},
                                                           dir.file(""), {signal_number}, options);
            EXPECT_TRUE(outcome.rendering);
            EXPECT_EQ(outcome.run.killed_by, signal_number);
            EXPECT_EQ(outcome.run.exit_status, 128 + signal_number);
            EXPECT_EQ(readText(options.stdout_path), "");
            EXPECT_EQ(readText(options.stderr_path), "");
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
    testsupport::SpawnOptions options;
    options.stdout_path = dir.file("stdout");
    options.stderr_path = dir.file("stderr");
    options.time_limit = kRenderTimeLimit;
    for (const IgnoringStart& c : ignoringStarts(PLAY_PROGRAM)) {
        SCOPED_TRACE(c.name);
        const std::string output = dir.file("whole.wav");
        std::vector<std::string> arguments(c.command.begin() + 1, c.command.end());
        arguments.insert(arguments.end(), {"-a", "-o", output, tune});
        // The temporary file still there after the signal shows that it came mid-render.
        bool signalled_mid_render = false;
        const auto signal = [&](pid_t pid) {
            kill(pid, c.signal_number);
            signalled_mid_render = !hiddenNamesIn(dir).empty();
        };
        const RenderRun outcome =
            actWhileRendering(c.command.front(), arguments, dir.file(""), signal, options);
        EXPECT_TRUE(outcome.rendering);
        EXPECT_TRUE(signalled_mid_render);
        EXPECT_EQ(outcome.run.killed_by, 0);
        EXPECT_EQ(outcome.run.exit_status, 0) << readText(options.stderr_path);
        EXPECT_EQ(soundFrames(output), 3001 * 864) << "the render was cut short";
    }
}

// A reader that has stalled on a pipe: one Ctrl-C ends the write it blocks (a VGM is written
// at its end, in one go), and play dies of it at once, with no word of a write error.
TEST(PlayRenderProgram, OneStopSignalEndsAWriteThatAStalledReaderBlocks) {
    const TempDir dir("render_program");
    std::string tune = dir.write("long.snd", kLongTune);
    const std::string fifo = dir.file("stalled.vgm");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // and never reads
    ASSERT_GE(reader, 0);
    // The pipe is made full before play starts, so that its first write waits.
    const int filler = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(filler, 0);
    const int capacity = fcntl(filler, F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    const std::string padding(static_cast<size_t>(capacity), 'x');
    ASSERT_EQ(write(filler, padding.data(), padding.size()), static_cast<ssize_t>(padding.size()));
    close(filler);
    bool blocked = false;
    testsupport::SpawnOptions options;
    options.stdout_path = dir.file("stdout");
    options.stderr_path = dir.file("stderr");
    options.time_limit = std::chrono::seconds(20);
    options.while_running = [&](pid_t pid) {
        blocked = testsupport::waitUntilSleeping(pid, std::chrono::seconds(10));
        kill(pid, SIGINT);
    };
    const testsupport::SpawnOutcome run =
        testsupport::spawnAndWait(PLAY_PROGRAM, {"-a", "-o", fifo, tune}, options);
    close(reader);
    EXPECT_TRUE(blocked) << "play never waited on the full pipe";
    EXPECT_EQ(run.killed_by, SIGINT);
    EXPECT_EQ(readText(options.stderr_path), "");
}

// ---- the output appears whole or not at all ------------------------------------------

TEST(PlayRenderProgram, AKilledRenderLeavesNoPartialFile) {
    const TempDir dir("render_program");
    std::string tune = dir.write("long.snd", kLongTune);
    const Bytes older = {'o', 'l', 'd'};
    for (const char* name : {"fresh.wav", "older.wav"}) {
        std::string output = dir.file(name);
        const bool existed = name == std::string("older.wav");
        if (existed)
            dir.write(name, older);
        testsupport::SpawnOptions options;
        options.stdout_path = dir.file("stdout");
        options.stderr_path = dir.file("stderr");
        const RenderRun outcome = signalWhileRendering(PLAY_PROGRAM, {"-a", "-o", output, tune},
                                                       dir.file(""), {SIGKILL}, options);
        EXPECT_TRUE(outcome.rendering) << name;
        EXPECT_EQ(outcome.run.exit_status, 128 + SIGKILL) << name;
        if (existed) {
            EXPECT_EQ(readBytes(output), older) << "the older file was touched before the end";
        } else {
            EXPECT_FALSE(exists(output)) << "a partial " << name << " was left";
        }
    }
}

// A second stop signal ends play at once, without finishing the file: its temporary file
// goes too. Two different signals, as two of one kind sent at once may arrive as one.
TEST(PlayRenderProgram, ASecondStopSignalLeavesNoTemporaryFile) {
    const TempDir dir("render_program");
    std::string tune = dir.write("long.snd", kLongTune);
    const std::string output = dir.file("twice.wav");
    testsupport::SpawnOptions options;
    options.stdout_path = dir.file("stdout");
    options.stderr_path = dir.file("stderr");
    const RenderRun outcome = signalWhileRendering(PLAY_PROGRAM, {"-a", "-o", output, tune},
                                                   dir.file(""), {SIGINT, SIGTERM}, options);
    EXPECT_TRUE(outcome.rendering);
    const testsupport::SpawnOutcome& run = outcome.run;
    EXPECT_EQ(run.killed_by, SIGTERM);  // the one delivered second
    EXPECT_FALSE(exists(output));
    EXPECT_EQ(hiddenNamesIn(dir), std::vector<std::string>{});
}

// Every other signal whose default action ends play removes the temporary file first, and
// play dies of it; so does a stop signal in the first moments of a render, before the
// render watches for it (then play dies with no file, or stops with a whole one).
TEST(PlayRenderProgram, ASignalThatEndsPlayLeavesNoTemporaryFile) {
    testsupport::forbidCoreFiles();  // SIGXCPU's default action dumps core
    const TempDir dir("render_program");
    std::string tune = dir.write("long.snd", kLongTune);
    const std::string output = dir.file("signalled.wav");
    struct Case {
        int signal_number;
        int after_ms;
    };
    std::vector<Case> cases;
    for (const int signal_number :
         {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGRTMIN + 1})
        cases.push_back({signal_number, 300});
    for (int after_ms = 0; after_ms <= 40; after_ms += 2)
        cases.push_back({SIGINT, after_ms});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << strsignal(c.signal_number) << " after " << c.after_ms << " ms");
        Outcome outcome = runPlay(dir, {"-a", "-o", output, tune}, c.signal_number,
                                  std::chrono::milliseconds(c.after_ms));
        EXPECT_EQ(outcome.killed_by, c.signal_number);
        EXPECT_EQ(hiddenNamesIn(dir), std::vector<std::string>{});
        if (c.signal_number != SIGINT) {
            EXPECT_FALSE(exists(output));
        } else if (exists(output)) {
            EXPECT_EQ(soundFrames(output) % 864, 0) << "not a whole render";
        }
        std::filesystem::remove(output);
    }
}

// The temporary file is named relative to its folder: a folder renamed during the render
// takes it along, and the file is finished there, or removed there by a signal.
TEST(PlayRenderProgram, AFolderRenamedDuringTheRenderGetsTheFileOrNothing) {
    const TempDir dir("render_program");
    std::string tune = dir.write("long.snd", kLongTune);
    for (const int signal_number : {SIGINT, SIGUSR1}) {
        SCOPED_TRACE(strsignal(signal_number));
        ASSERT_TRUE(std::filesystem::create_directory(dir.file("before")));
        testsupport::SpawnOptions options;
        options.stdout_path = dir.file("stdout");
        options.stderr_path = dir.file("stderr");
        options.time_limit = kRenderTimeLimit;
        const auto move_and_signal = [&](pid_t pid) {
            std::filesystem::rename(dir.file("before"), dir.file("after"));
            kill(pid, signal_number);
        };
        const RenderRun outcome =
            actWhileRendering(PLAY_PROGRAM, {"-a", "-o", dir.file("before/moved.wav"), tune},
                              dir.file("before"), move_and_signal, options);
        EXPECT_TRUE(outcome.rendering);
        const testsupport::SpawnOutcome& run = outcome.run;
        EXPECT_EQ(run.killed_by, signal_number);
        EXPECT_EQ(readText(options.stderr_path), "");
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("after")))
            left.push_back(entry.path().filename().string());
        if (signal_number == SIGINT) {
            EXPECT_EQ(left, std::vector<std::string>{"moved.wav"});
            EXPECT_GT(soundFrames(dir.file("after/moved.wav")), 0);
        } else {
            EXPECT_EQ(left, std::vector<std::string>{});
        }
        std::filesystem::remove_all(dir.file("after"));
    }
}

// Only what is not a regular file is written directly: a file on the tmpfs under /dev, and
// the target of a link to no file yet, appear whole or not at all; a replaced file keeps
// its mode.
TEST(PlayRenderProgram, RegularFilesAnywhereAppearWholeAndKeepTheirMode) {
    const TempDir dir("render_program");
    std::string tune = dir.write("short.snd", kShortTune);
    const Bytes older = {'o', 'l', 'd'};
    const std::string in_dev_shm =
        "/dev/shm/render_program_test." + std::to_string(getpid()) + ".wav";
    std::FILE* probe = std::fopen(in_dev_shm.c_str(), "wb");
    const bool have_dev_shm = probe != nullptr;
    ASSERT_EQ(symlink("made.wav", dir.file("link.wav").c_str()), 0);
    dir.write("private.wav", older);
    ASSERT_EQ(chmod(dir.file("private.wav").c_str(), 0600), 0);
    struct Case {
        std::string output;
        std::string made;  // the file that appears
        bool existed;
    };
    std::vector<Case> cases = {{dir.file("link.wav"), dir.file("made.wav"), false},
                               {dir.file("private.wav"), dir.file("private.wav"), true}};
    if (have_dev_shm) {
        std::fwrite(older.data(), 1, older.size(), probe);
        std::fclose(probe);
        cases.push_back({in_dev_shm, in_dev_shm, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        testsupport::SpawnOptions options;
        options.stdout_path = dir.file("stdout");
        options.stderr_path = dir.file("stderr");
        options.file_size_limit_bytes = 1000;
        const int limited =
            testsupport::spawnAndWait(PLAY_PROGRAM, {"-a", "-o", c.output, tune}, options)
                .exit_status;
        EXPECT_EQ(limited, 1);
        EXPECT_EQ(readText(options.stderr_path),
                  "play: cannot write " + c.output + ": File too large\n");
        if (c.existed) {
            EXPECT_EQ(readBytes(c.made), older) << "written in place";
        } else {
            EXPECT_FALSE(exists(c.made)) << "a partial file was left";
        }
        EXPECT_EQ(runPlay(dir, {"-a", "-o", c.output, tune}).exit_status, 0);
        EXPECT_EQ(soundFrames(c.made), kShortTunePasses * 864);
    }
    struct stat info {};
    ASSERT_EQ(stat(dir.file("private.wav").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the replaced file's mode was not kept";
    EXPECT_EQ(hiddenNamesIn(dir), std::vector<std::string>{});
    if (have_dev_shm)
        std::remove(in_dev_shm.c_str());
}

// The longest path the file system takes (4095 bytes) is rendered into, though a temporary
// name beside it as a whole path would be longer.
TEST(PlayRenderProgram, RendersIntoTheLongestPath) {
    const TempDir dir("render_program");
    std::string tune = dir.write("short.snd", kShortTune);
    std::string path = dir.file("");
    const std::string step(200, 'd');
    while (path.size() + step.size() + 10 < PATH_MAX - 1) {
        path += step;
        ASSERT_TRUE(std::filesystem::create_directory(path));
        path += "/";
    }
    path += std::string(PATH_MAX - 1 - path.size() - 4, 'f') + ".wav";
    const Outcome outcome = runPlay(dir, {"-a", "-o", path, tune});
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    // libsndfile cannot open so long a name; the header and the samples add up all the same.
    EXPECT_EQ(readBytes(path).size(), 44u + 2 * kShortTunePasses * 864);
}

// Too little memory for the resampler's set-up (ulimit -v) is one line and exit 1, never a
// crash inside it; below that, the program cannot even be loaded.
TEST(PlayRenderProgram, TooLittleMemoryIsOneLine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs far more address space than any such limit";
#else
    const TempDir dir("render_program");
    std::string tune = dir.write("short.snd", kShortTune);
    for (long kib = 22000; kib <= 32000; kib += 500) {
        SCOPED_TRACE(testing::Message() << "ulimit -v " << kib);
        testsupport::SpawnOptions options;
        options.stdout_path = dir.file("stdout");
        options.stderr_path = dir.file("stderr");
        options.address_space_limit_bytes = kib * 1024;
        const testsupport::SpawnOutcome run = testsupport::spawnAndWait(
            PLAY_PROGRAM, {"-a", "-o", dir.file("out.wav"), tune}, options);
        const std::string err = readText(options.stderr_path);
        EXPECT_EQ(run.killed_by, 0) << err;
        if (run.exit_status == 1)
            EXPECT_EQ(err, "play: out of memory\n");
        else if (run.exit_status == 0)
            EXPECT_EQ(soundFrames(dir.file("out.wav")), kShortTunePasses * 864);
        else
            EXPECT_EQ(run.exit_status, 127) << err;  // the loader found no room
        EXPECT_EQ(hiddenNamesIn(dir), std::vector<std::string>{});
    }
#endif
}

TEST(PlayRenderProgram, AFileSizeLimitIsAReportedWriteError) {
    const TempDir dir("render_program");
    std::string tune = dir.write("short.snd", kShortTune);
    for (const char* name : {"limited.wav", "limited.flac", "limited.vgm"}) {
        std::string output = dir.file(name);
        testsupport::SpawnOptions options;
        options.stdout_path = dir.file("stdout");
        options.stderr_path = dir.file("stderr");
        // Any of the files is larger than this; the messages are not.
        options.file_size_limit_bytes = 1000;
        options.file_size_signal_at_default = true;  // as under ulimit -f: play must cope
        const int exit_status =
            testsupport::spawnAndWait(PLAY_PROGRAM, {"-a", "-o", output, tune}, options)
                .exit_status;
        EXPECT_EQ(exit_status, 1) << name << ": " << readText(options.stderr_path);
        EXPECT_EQ(readText(options.stderr_path),
                  "play: cannot write " + output + ": File too large\n");
        EXPECT_FALSE(exists(output)) << name;
        EXPECT_EQ(hiddenNamesIn(dir), std::vector<std::string>{}) << name;
    }
}

TEST(PlayRenderProgram, AClosedPipeIsAReportedWriteError) {
    const TempDir dir("render_program");
    std::string tune = dir.write("long.snd", kLongTune);
    // A VGM file through standard output into a pipe that nobody reads any more.
    std::string output = dir.file("piped.vgm");
    ASSERT_EQ(symlink("/dev/stdout", output.c_str()), 0);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    testsupport::SpawnOptions options;
    options.stdout_path = "/dev/fd/" + std::to_string(ends[1]);
    options.stderr_path = dir.file("stderr");
    const int exit_status =
        testsupport::spawnAndWait(PLAY_PROGRAM, {"-a", "-o", output, tune}, options).exit_status;
    close(ends[1]);
    EXPECT_EQ(exit_status, 1) << "128 + 13 is SIGPIPE";
    EXPECT_EQ(readText(options.stderr_path), "play: cannot write " + output + ": Broken pipe\n");
}

TEST(PlayRenderProgram, TwoRendersToOneNameLeaveOneWholeRender) {
    const TempDir dir("render_program");
    // The first render runs for a while; the second, short, starts while it renders.
    std::string longer = dir.write(
        "longer.snd", tuneBytes({{tone(1000, 254)}, {tone(0x7FFF, 500)}, {tone(0x7FFF, 312)}}));
    std::string shorter = dir.write("shorter.snd", kShortTune);
    ASSERT_EQ(runPlay(dir, {"-a", "-o", dir.file("longer.wav"), longer}).exit_status, 0);
    ASSERT_EQ(runPlay(dir, {"-a", "-o", dir.file("shorter.wav"), shorter}).exit_status, 0);

    std::string shared = dir.file("shared.wav");
    auto renderInto = [&](const std::string& tune, const std::string& log,
                          std::function<void(pid_t)> while_running = {}) {
        testsupport::SpawnOptions options;
        options.stdout_path = dir.file(log + ".out");
        options.stderr_path = dir.file(log + ".err");
        options.time_limit = kRenderTimeLimit;
        options.while_running = std::move(while_running);
        return testsupport::spawnAndWait(PLAY_PROGRAM, {"-a", "-o", shared, tune}, options)
            .exit_status;
    };
    int first_status = -1;
    bool first_rendering = false;
    std::promise<void> first_under_way;
    std::thread first([&] {
        bool told = false;
        first_status = renderInto(longer, "first", [&](pid_t pid) {
            first_rendering = waitUntilRendering(dir.file(""), pid);
            first_under_way.set_value();
            told = true;
        });
        if (!told)  // it never started: the second need not wait
            first_under_way.set_value();
    });
    first_under_way.get_future().wait();
    int second_status = renderInto(shorter, "second");
    first.join();
    EXPECT_TRUE(first_rendering);
    EXPECT_EQ(first_status, 0) << readText(dir.file("first.err"));
    EXPECT_EQ(second_status, 0) << readText(dir.file("second.err"));
    Bytes result = readBytes(shared);
    EXPECT_TRUE(result == readBytes(dir.file("longer.wav")) ||
                result == readBytes(dir.file("shorter.wav")))
        << "the file is spliced from both renders (" << result.size() << " bytes)";
}

// A FIFO, or /dev/stdin on a pipe, plays exactly like the file with the same bytes.
TEST(PlayRenderProgram, ATuneFromAPipePlaysLikeTheFile) {
    const TempDir dir("render_program");
    std::string tune = dir.write("short.snd", kShortTune);
    ASSERT_EQ(runPlay(dir, {"-a", "-s", "-o", dir.file("from_file.wav"), tune}).exit_status, 0);
    const Bytes expected = readBytes(dir.file("from_file.wav"));
    ASSERT_FALSE(expected.empty());
    auto renderFrom = [&](const std::string& tune_name, const std::string& stdin_path,
                          const std::string& output) {
        testsupport::SpawnOptions options;
        options.stdin_path = stdin_path;
        options.stdout_path = dir.file("stdout");
        options.stderr_path = dir.file("stderr");
        int status =
            testsupport::spawnAndWait(PLAY_PROGRAM, {"-a", "-s", "-o", output, tune_name}, options)
                .exit_status;
        EXPECT_EQ(status, 0) << output << ": " << readText(options.stderr_path);
        EXPECT_TRUE(readBytes(output) == expected) << output << " holds " << soundFrames(output)
                                                   << " frames, not " << kShortTunePasses * 864;
    };

    // cat short.snd | play -a -s -o from_stdin.wav /dev/stdin
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], kShortTune.data(), kShortTune.size()),
              static_cast<ssize_t>(kShortTune.size()));
    close(ends[1]);
    renderFrom("/dev/stdin", "/dev/fd/" + std::to_string(ends[0]), dir.file("from_stdin.wav"));
    close(ends[0]);

    const std::string fifo = dir.file("tune.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        int fd = open(fifo.c_str(), O_WRONLY);  // waits for play to open it
        if (fd < 0)
            return;
        ssize_t written = write(fd, kShortTune.data(), kShortTune.size());
        (void)written;
        close(fd);
    });
    renderFrom(fifo, "/dev/null", dir.file("from_fifo.wav"));
    writer.join();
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

// ---- standard output, pipes and FIFOs ---------------------------------------------------

// Three parts sounding together, each with notes of its own: 41 passes.
const Bytes kThreeParts = tuneBytes({{tone(20, 254), tone(20, 300)},
                                     {tone(12, 400), rest(8), tone(30, 340)},
                                     {tone(25, 500), tone(25, 226)}});
constexpr int kThreePartsPasses = 41;
constexpr int kSamplesPerPass = 864;  // 18 ms at 48000 Hz

// Runs a shell command line (a pipeline of the programs), its standard error into a file.
Outcome runShell(const TempDir& dir, const std::string& command_line) {
    return testsupport::runWithOutputIn(dir, "/bin/sh", {"-c", command_line});
}

// The path of a decoder the tests run; without it the test fails, naming its package.
std::string decoderPath(const std::string& name, const std::string& package) {
    const std::string path = testsupport::findProgram(name);
    EXPECT_FALSE(path.empty()) << testsupport::programMissing(name, package);
    return path;
}

TEST(PlayRenderProgram, StandardOutputCarriesTheSameSoundIntoAPipeOrAFile) {
    const TempDir dir("render_program");
    const std::string tune = dir.write("three.snd", kThreeParts);
    const std::string file = dir.file("file.wav");
    ASSERT_EQ(runPlay(dir, {"-a", "-s", "-o", file, tune}).exit_status, 0);
    const std::vector<int16_t> expected = samplesOf(file);
    ASSERT_EQ(expected.size(), size_t{kThreePartsPasses * kSamplesPerPass});

    // Into a pipe: a WAV of unknown length, which sox reads without a warning.
    const std::string piped = dir.file("piped.wav");
    Outcome pipeline = runShell(dir, std::string(PLAY_PROGRAM) + " -a -s -o - " + tune + " | " +
                                         decoderPath("sox", "sox") + " -t wav - " + piped);
    EXPECT_EQ(pipeline.exit_status, 0) << pipeline.err;
    EXPECT_EQ(pipeline.err, "");
    EXPECT_EQ(samplesOf(piped), expected);

    // Into a file (standard output redirected): the very bytes of the file render, and of
    // --format wav, which is what "-" means alone.
    for (const char* format : {"", " --format wav"}) {
        Outcome redirected = runShell(dir, std::string(PLAY_PROGRAM) + " -a -s" + format +
                                               " -o - " + tune + " > " + dir.file("out.wav"));
        EXPECT_EQ(redirected.exit_status, 0) << redirected.err;
        EXPECT_EQ(redirected.err, "");
        EXPECT_EQ(readBytes(dir.file("out.wav")), readBytes(file)) << format;
    }
    // Appended to what standard output holds already: written front to back, as into a pipe.
    Outcome appended = runShell(dir, "{ printf 'x'; " + std::string(PLAY_PROGRAM) + " -a -s -o - " +
                                         tune + "; } > " + dir.file("x.bin"));
    EXPECT_EQ(appended.exit_status, 0) << appended.err;
    Bytes after_x = readBytes(dir.file("x.bin"));
    ASSERT_FALSE(after_x.empty());
    EXPECT_EQ(after_x[0], 'x');
    std::ofstream(dir.file("rest.wav"), std::ios::binary)
        .write(reinterpret_cast<const char*>(after_x.data() + 1),
               static_cast<std::streamsize>(after_x.size() - 1));
    EXPECT_EQ(samplesOf(dir.file("rest.wav")), expected);
}

TEST(PlayRenderProgram, StandardOutputRefusesATerminalAndAClosedPipeIsBrokenPipe) {
    const TempDir dir("render_program");
    const std::string tune = dir.write("long.snd", kLongTune);
    testsupport::Pty pty;
    ASSERT_GE(pty.slave, 0);
    testsupport::SpawnOptions on_terminal;
    on_terminal.stdout_path = ptsname(pty.master);
    on_terminal.stderr_path = dir.file("stderr");
    EXPECT_EQ(
        testsupport::spawnAndWait(PLAY_PROGRAM, {"-a", "-o", "-", tune}, on_terminal).exit_status,
        1);
    EXPECT_EQ(readText(on_terminal.stderr_path),
              "play: will not write to standard output, a terminal: send it to a file or a pipe\n");
    EXPECT_EQ(testsupport::waitingBytes(pty.master), 0) << "something was written to it";

    for (const char* format : {"wav", "vgm"}) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        close(ends[0]);
        testsupport::SpawnOptions closed;
        closed.stdout_fd = ends[1];
        closed.stderr_path = dir.file("stderr");
        const int exit_status =
            testsupport::spawnAndWait(PLAY_PROGRAM, {"-a", "--format", format, "-o", "-", tune},
                                      closed)
                .exit_status;
        close(ends[1]);
        EXPECT_EQ(exit_status, 1) << format << ": 128 + 13 is SIGPIPE";
        EXPECT_EQ(readText(closed.stderr_path), "play: cannot write standard output: Broken pipe\n")
            << format;
    }
}

// What a reader of a FIFO gets while play writes into it.
class FifoReader {
public:
    explicit FifoReader(const std::string& path) : path_(path) {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
        thread_ = std::thread([this] {
            const int fd = open(path_.c_str(), O_RDONLY);
            char buffer[65536];
            for (ssize_t got; fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0;)
                bytes_.insert(bytes_.end(), buffer, buffer + got);
            if (fd >= 0)
                close(fd);
        });
    }
    // Waits for the writer to close it.
    Bytes bytes() {
        if (thread_.joinable())
            thread_.join();
        return bytes_;
    }
    ~FifoReader() {
        // A writer that never came: open it, so that the reader's open returns.
        if (thread_.joinable()) {
            const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                close(fd);
            thread_.join();
        }
    }

private:
    std::string path_;
    Bytes bytes_;
    std::thread thread_;
};

// A file decoded to raw 16-bit samples by the decoder of its format.
Bytes decoded(const TempDir& dir, const std::string& path, const std::string& format) {
    testsupport::SpawnOptions options;
    options.stdout_path = dir.file("decoder.out");
    options.stderr_path = dir.file("decoder.err");
    const std::string raw = dir.file("decoded.raw");
    const std::vector<std::string> arguments =
        format == "opus" ? std::vector<std::string>{"--quiet", "--rate", "48000", path, raw}
                         : std::vector<std::string>{"-t", format,   path, "-t", "raw",
                                                    "-e", "signed", "-b", "16", raw};
    const int status =
        testsupport::spawnAndWait(format == "opus" ? decoderPath("opusdec", "opus-tools")
                                                   : decoderPath("sox", "sox"),
                                  arguments, options)
            .exit_status;
    EXPECT_EQ(status, 0) << path << ": " << readText(options.stderr_path);
    return readBytes(raw);
}

TEST(PlayRenderProgram, EachFormatStreamsIntoAFifoOrIsRefusedClearly) {
    const TempDir dir("render_program");
    const std::string tune = dir.write("three.snd", kThreeParts);
    struct Case {
        const char* format;
        const char* fifo_name;  // its extension or --format picks the format
        bool by_option;
    };
    const Case cases[] = {
        {"wav", "fifo.wav", false}, {"ogg", "fifo.ogg", false}, {"opus", "fifo.opus", false},
        {"mp3", "fifo.mp3", false}, {"vgm", "fifo.vgm", false}, {"ogg", "fifo", true},
        {"wav", "fifo.data", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fifo_name);
        const std::string file = dir.file(std::string("file.") + c.format);
        ASSERT_EQ(runPlay(dir, {"-a", "-o", file, tune}).exit_status, 0);
        const std::string fifo = dir.file(c.fifo_name);
        FifoReader reader(fifo);
        std::vector<std::string> arguments = {"-a", "-o", fifo, tune};
        if (c.by_option)
            arguments.insert(arguments.begin(), {"--format", c.format});
        Outcome outcome = runPlay(dir, arguments);
        EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        const Bytes streamed = reader.bytes();
        std::remove(fifo.c_str());
        ASSERT_FALSE(streamed.empty());
        const std::string format = c.format;
        if (format == "vgm") {
            EXPECT_EQ(streamed, readBytes(file));  // written whole at the end anyway
            continue;
        }
        const std::string copy = dir.file(std::string("streamed.") + c.format);
        std::ofstream(copy, std::ios::binary)
            .write(reinterpret_cast<const char*>(streamed.data()),
                   static_cast<std::streamsize>(streamed.size()));
        if (format == "wav") {
            EXPECT_EQ(samplesOf(copy), samplesOf(file));
            continue;
        }
        const Bytes from_file = decoded(dir, file, format);
        const Bytes from_stream = decoded(dir, copy, format);
        ASSERT_FALSE(from_file.empty());
        // Ogg pages hold all there is; an MP3 stream lacks only the encoder's tag, which
        // the decoder does not sound.
        EXPECT_EQ(from_stream, from_file);
    }
    // FLAC's encoder goes back to its header at the end: refused before anything is written.
    FifoReader reader(dir.file("fifo.flac"));
    Outcome flac = runPlay(dir, {"-a", "-o", dir.file("fifo.flac"), tune});
    EXPECT_EQ(flac.exit_status, 1);
    EXPECT_EQ(flac.err, "play: cannot stream FLAC into " + dir.file("fifo.flac") +
                            ": its encoder must go back to finish the file; write FLAC to a "
                            "file, or stream WAV (--format wav)\n");
    EXPECT_EQ(reader.bytes(), Bytes{});
}

// ---- parts, loops and the fade --------------------------------------------------------

TEST(PlayRenderProgram, TheStemsOfThePartsAddUpToTheFullRender) {
    const TempDir dir("render_program");
    const std::string tune = dir.write("three.snd", kThreeParts);
    ASSERT_EQ(runPlay(dir, {"-a", "-o", dir.file("full.wav"), tune}).exit_status, 0);
    const std::vector<int16_t> full = samplesOf(dir.file("full.wav"));
    ASSERT_EQ(full.size(), size_t{kThreePartsPasses * kSamplesPerPass});
    std::vector<int> sum(full.size(), 0);
    for (const char* part : {"1", "2", "3"}) {
        const std::string stem = dir.file(std::string("part") + part + ".wav");
        Outcome outcome = runPlay(dir, {"-a", "--parts", part, "-o", stem, tune});
        ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
        const std::vector<int16_t> samples = samplesOf(stem);
        ASSERT_EQ(samples.size(), full.size()) << "part " << part << ": the timing is kept";
        EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 3000) << "part " << part;
        for (size_t i = 0; i < samples.size(); ++i)
            sum[i] += samples[i];
    }
    // Within rounding and the chip's floor of a few steps, which each stem carries.
    constexpr int kWithin = 12;
    int worst = 0;
    for (size_t i = 0; i < full.size(); ++i)
        worst = std::max(worst, std::abs(sum[i] - full[i]));
    EXPECT_LE(worst, kWithin);

    // The speaker plays part 1: with it muted, -a -s sounds as -a alone.
    ASSERT_EQ(
        runPlay(dir, {"-a", "-s", "--parts", "2,3", "-o", dir.file("a.wav"), tune}).exit_status, 0);
    ASSERT_EQ(runPlay(dir, {"-a", "--parts", "3,2", "-o", dir.file("b.wav"), tune}).exit_status, 0);
    EXPECT_EQ(samplesOf(dir.file("a.wav")), samplesOf(dir.file("b.wav")));
    ASSERT_EQ(runPlay(dir, {"-s", "--parts", "1", "-o", dir.file("s1.wav"), tune}).exit_status, 0);
    ASSERT_EQ(runPlay(dir, {"-s", "-o", dir.file("s.wav"), tune}).exit_status, 0);
    EXPECT_EQ(samplesOf(dir.file("s1.wav")), samplesOf(dir.file("s.wav")));
}

TEST(PlayRenderProgram, AStopSignalEndsALoopedRenderAtOnce) {
    const TempDir dir("render_program");
    const std::string tune = dir.write("long.snd", kLongTune);
    const std::string output = dir.file("stopped.wav");
    testsupport::SpawnOptions options;
    options.stdout_path = dir.file("stdout");
    options.stderr_path = dir.file("stderr");
    const RenderRun outcome = signalWhileRendering(
        PLAY_PROGRAM, {"-a", "--loop", "100", "--fade", "5", "-o", output, tune}, dir.file(""),
        {SIGINT}, options);
    EXPECT_TRUE(outcome.rendering);
    EXPECT_EQ(outcome.run.killed_by, SIGINT);
    EXPECT_EQ(readText(options.stderr_path), "");
    const int64_t frames = soundFrames(output);
    EXPECT_GT(frames, 0);
    EXPECT_EQ(frames % kSamplesPerPass, 0);
    EXPECT_LT(frames, int64_t{32768} * kSamplesPerPass) << "within the first of 100 loops";
}

TEST(PlayRenderProgram, LoopsLastEveryTuneAndTheFadeEndsTheLastInSilence) {
    const TempDir dir("render_program");
    // 101 passes, 1.8 s: three of them are 5.5 s, of which the last 2 s fade.
    const std::string tune = dir.write("three.snd", tuneBytes({{tone(50, 254), tone(50, 300)},
                                                               {tone(120, 400)},
                                                               {tone(60, 500), tone(60, 226)}}));
    constexpr int kPasses = 101;
    constexpr size_t kFadeSamples = 2 * 48000;
    ASSERT_EQ(runPlay(dir, {"-a", "-s", "-o", dir.file("once.wav"), tune}).exit_status, 0);
    ASSERT_EQ(
        runPlay(dir, {"-a", "-s", "--loop", "3", "-o", dir.file("loops.wav"), tune}).exit_status,
        0);
    Outcome faded_run =
        runPlay(dir, {"-a", "-s", "--loop=3", "--fade", "2", "-o", dir.file("faded.wav"), tune});
    ASSERT_EQ(faded_run.exit_status, 0) << faded_run.err;
    EXPECT_EQ(faded_run.err, "");
    const std::vector<int16_t> once = samplesOf(dir.file("once.wav"));
    const std::vector<int16_t> loops = samplesOf(dir.file("loops.wav"));
    const std::vector<int16_t> faded = samplesOf(dir.file("faded.wav"));
    const size_t tune_samples = kPasses * kSamplesPerPass;
    ASSERT_EQ(once.size(), tune_samples);
    ASSERT_EQ(loops.size(), 3 * tune_samples) << "exactly three tunes";
    ASSERT_EQ(faded.size(), 3 * tune_samples);

    // The first loop is the tune as it plays once, up to the 5 ms that end a render.
    constexpr size_t kEndingFade = 240;
    EXPECT_TRUE(std::equal(once.begin(), once.end() - kEndingFade, loops.begin()));
    // The later loops sound too: the card is set up again for each.
    for (size_t loop = 1; loop < 3; ++loop) {
        const auto begin = loops.begin() + static_cast<std::ptrdiff_t>(loop * tune_samples);
        EXPECT_GT(*std::max_element(begin, begin + static_cast<std::ptrdiff_t>(tune_samples)), 3000)
            << "loop " << loop + 1;
    }
    // The fade: untouched before its 2 s, then each sample scaled by the raised cosine,
    // down to silence at the end.
    const size_t fade_start = faded.size() - kFadeSamples;
    EXPECT_TRUE(std::equal(loops.begin(), loops.begin() + static_cast<std::ptrdiff_t>(fade_start),
                           faded.begin()));
    for (size_t i = fade_start; i < faded.size() - kEndingFade; ++i) {
        const double fallen = double(i + 1 - fade_start) / double(kFadeSamples);
        const double gain = 0.5 * (1 + std::cos(M_PI * fallen));
        ASSERT_EQ(faded[i], static_cast<int16_t>(std::lrint(loops[i] * gain))) << "sample " << i;
    }
    EXPECT_EQ(faded.back(), 0);
}

// A signal that ends play wipes the status line first; TERM=dumb gets carriage returns and
// spaces only; a render in the background never draws over the shell's prompt.
TEST(PlayRenderProgram, TheStatusLineIsWipedBeforeDeathPlainWhenDumbAndAbsentInTheBackground) {
    testsupport::forbidCoreFiles();
    const TempDir dir("render_program");
    std::string tune = dir.write("long.snd", kLongTune);
    const std::vector<std::string> arguments = {"-a", "-o", dir.file("out.wav"), tune};
    struct Case {
        const char* name;
        int signal_number;
        const char* term;
        bool background;
    };
    const Case cases[] = {
        {"SIGUSR1", SIGUSR1, "xterm", false},          {"SIGALRM", SIGALRM, "xterm", false},
        {"SIGTERM", SIGTERM, "xterm", false},          {"TERM=dumb", SIGTERM, "dumb", false},
        {"in the background", SIGTERM, "xterm", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TerminalJob job;
        job.background = c.background;
        const testsupport::TerminalRun run =
            testsupport::runOnTerminal(PLAY_PROGRAM, arguments, {std::string("TERM=") + c.term},
                                       job, c.signal_number, std::chrono::milliseconds(900));
        ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status;
        EXPECT_EQ(WTERMSIG(run.status), c.signal_number);
        if (c.background) {
            EXPECT_EQ(run.shown, "") << "drawn from the background";
            continue;
        }
        EXPECT_NE(run.shown.find("rendering 0:"), std::string::npos) << run.shown;
        if (std::string(c.term) == "dumb") {
            EXPECT_EQ(run.shown.find('\033'), std::string::npos)
                << "an escape sequence on a dumb terminal";
            const size_t last_text = run.shown.find_last_not_of(" \r");
            EXPECT_LT(last_text, run.shown.rfind('\r')) << "the line is left on the terminal";
            EXPECT_EQ(run.shown.back(), '\r');
        } else {
            ASSERT_GE(run.shown.size(), 4u);
            EXPECT_EQ(run.shown.substr(run.shown.size() - 4), "\r\033[K")
                << "the line is left on the terminal";
        }
    }
}

}  // namespace
