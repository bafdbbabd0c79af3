// The built play program: its messages and exit statuses, and short live runs on SDL's
// dummy audio driver.
#include "ignoring_start.h"
#include "tune_bytes.h"

#include "testsupport/installed_program.h"
#include "testsupport/pseudo_terminal.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"
#include "testsupport/unwritable_help.h"
#include "version.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::TempDir;

using Outcome = testsupport::ProgramOutput;

// Runs play with the arguments, standard input from /dev/null; sends signal_number after
// signal_after if that is set. A run that outlives the limit is killed, so no test hangs.
Outcome runPlay(const std::vector<std::string>& arguments, int signal_number = 0,
                std::chrono::milliseconds signal_after = std::chrono::milliseconds(0),
                const std::string& audio_driver = "dummy") {
    const TempDir dir("play_program_test");
    testsupport::SpawnOptions options;
    options.environment = {"SDL_AUDIODRIVER=" + audio_driver};
    options.signal_number = signal_number;
    options.signal_after = signal_after;
    options.time_limit = std::chrono::seconds(30);
    return testsupport::runWithOutputIn(dir, PLAY_PROGRAM, arguments, options);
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
        EXPECT_EQ(outcome.exit_status, 1) << c.out;
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, "") << c.out;
    }
}

TEST(PlayProgram, HelpAndVersionAloneGoToStandardOutputWithStatusZero) {
    const Outcome help = runPlay({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: play [-a] [-s] [-o FILE] tune.snd\n", 0), 0u) << help.out;
    const Outcome version = runPlay({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out, std::string("play ") + kProjectVersion + "\n");
}

// Text that cannot be written is an error, as for any output.
TEST(PlayProgram, HelpAndVersionThatCannotBeWrittenAreAnError) {
    const TempDir dir("play_program_test");
    testsupport::expectUnwritableHelpIsAnError(PLAY_PROGRAM, "play", dir.file("stderr"));
}

TEST(PlayProgram, AudioDeviceThatCannotOpenIsOneLineOnStandardErrorAndExitOne) {
    const TempDir dir("play_program_test");
    const std::string tune = dir.write("unplayed.snd", tuneBytes({{tone(20, 254)}, {}, {}}));
    Outcome outcome = runPlay({"-a", tune}, 0, std::chrono::milliseconds(0), "no_such_driver");
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err.rfind("play: ", 0), 0u) << outcome.err;
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
}

TEST(PlayProgram, PlaysAShortTuneForAboutAsLongAsItsPasses) {
    // Part 1 ends first: 20 passes of its note and one of its trailer, 21 * 18 ms = 378 ms.
    const TempDir dir("play_program_test");
    const std::string tune =
        dir.write("short.snd", tuneBytes({{tone(20, 254)}, {tone(40, 500)}, {tone(40, 300)}}));
    Outcome outcome = runPlay({"-a", "-s", tune});
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_GE(outcome.seconds, 0.3);
    EXPECT_LT(outcome.seconds, 10.0);
}

// A tune of 1000 passes, about 18 s (0:18 on the status line), in dir: for runs stopped long
// before its end.
std::string writeEighteenSecondTune(const TempDir& dir) {
    return dir.write("long.snd",
                     tuneBytes({{tone(1000, 254)}, {tone(1000, 500)}, {tone(1000, 300)}}));
}

// After its clean-up play dies of the signal that stopped it, so that a shell running it
// in a loop stops too; the shell shows 128 + the signal.
TEST(PlayProgram, AStopSignalEndsPlaybackAndTheProgramDiesOfIt) {
    testsupport::forbidCoreFiles();  // SIGQUIT's default action dumps core
    const TempDir dir("play_program_test");
    const std::string tune = writeEighteenSecondTune(dir);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal_number));
        Outcome outcome = runPlay({"-a", tune}, signal_number, std::chrono::milliseconds(500));
        EXPECT_EQ(outcome.killed_by, signal_number) << outcome.err;
        EXPECT_EQ(outcome.exit_status, 128 + signal_number) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "");
        EXPECT_LT(outcome.seconds, 10.0);
    }
}

// On a terminal: whatever ends playback, Ctrl-C typed or a signal whose default action
// ends the process, play dies of it and the terminal has its settings back.
TEST(PlayProgram, OnATerminalASignalEndsItAndTheTerminalIsGivenBack) {
    const TempDir dir("play_program_test");
    const std::string tune = writeEighteenSecondTune(dir);
    struct Case {
        const char* name;
        const char* typed;  // or nullptr: the signal is sent
        int signal_number;
    };
    const Case cases[] = {{"Ctrl-C", "\x03", SIGINT},
                          {"SIGTERM", nullptr, SIGTERM},
                          {"SIGUSR1", nullptr, SIGUSR1},
                          {"SIGALRM", nullptr, SIGALRM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::Pty pty;
        ASSERT_GE(pty.slave, 0);
        const pid_t play = testsupport::startOnTerminal(pty, PLAY_PROGRAM, {"-a", tune},
                                                        {"SDL_AUDIODRIVER=dummy"});
        EXPECT_TRUE(testsupport::waitForSingleKeyMode(pty.slave)) << "play never took the terminal";
        if (c.typed != nullptr)
            EXPECT_EQ(write(pty.master, c.typed, 1), 1);
        else
            kill(play, c.signal_number);
        const int status = testsupport::waitDraining(play, pty, std::chrono::seconds(10));
        ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal_number);
        EXPECT_EQ(pty.changedSettings(), "");
    }
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

constexpr char kCtrlZ[] = "\x1a";
constexpr char kWipe[] = "\r\033[K";

constexpr char kLiveLine[] = "press a key to stop";
constexpr char kRenderLine[] = "rendering";

// play run as a job of the shell stand-in on a fresh terminal, on SDL's dummy driver.
struct JobOnATerminal {
    explicit JobOnATerminal(const std::vector<std::string>& arguments)
        : job(pty, PLAY_PROGRAM, arguments, {"SDL_AUDIODRIVER=dummy", "TERM=xterm"}) {}

    testsupport::Pty pty;
    testsupport::ShellJob job;
};

// play with arguments as a job on a fresh terminal, returned once it shows line (its live
// status line or its render's progress), or null (with the failure added) when it does not.
std::unique_ptr<JobOnATerminal> startJob(const std::vector<std::string>& arguments,
                                         const std::string& line) {
    auto run = std::make_unique<JobOnATerminal>(arguments);
    if (run->job.pid() <= 0) {
        ADD_FAILURE() << "play did not start";
        return nullptr;
    }
    if (!run->job.waitUntilShown(line, 0, std::chrono::seconds(10))) {
        ADD_FAILURE() << "no '" << line << "' line: " << run->job.shown();
        return nullptr;
    }
    return run;
}

// status, the job's wait status, is a stop by signal_number after which its line is wiped
// and the terminal has its settings back.
void expectStoppedWithTheTerminalGivenBack(const JobOnATerminal& run, int status,
                                           int signal_number) {
    ASSERT_TRUE(WIFSTOPPED(status)) << "wait status " << status;
    EXPECT_EQ(WSTOPSIG(status), signal_number);
    EXPECT_TRUE(endsWith(run.job.shown(), kWipe)) << "the line stays: " << run.job.shown();
    EXPECT_EQ(run.pty.changedSettings(), "");
}

// Ctrl-Z typed during live play, under a job-control shell, or SIGTTIN or SIGTTOU sent with
// kill (as the kernel sends them to a job that touches the terminal from the background):
// before play stops, by that signal, its status line is wiped and the terminal has its
// settings back. 'fg' gives play the terminal again: single-key mode, the line drawn
// again, and a key stops it. 'bg' plays on without touching the terminal, drawing nothing,
// and a key typed then is the shell's.
TEST(PlayProgram, CtrlZGivesTheTerminalBackUntilPlayIsContinuedInTheForeground) {
    const TempDir dir("play_program_test");
    const std::string tune = writeEighteenSecondTune(dir);
    struct Case {
        const char* name;
        int signal_number;  // SIGTSTP: Ctrl-Z typed; the others sent with kill
        bool foreground;    // continued by 'fg', or else by 'bg'
    };
    const Case cases[] = {{"Ctrl-Z, fg", SIGTSTP, true},
                          {"Ctrl-Z, bg", SIGTSTP, false},
                          {"SIGTTIN, fg", SIGTTIN, true},
                          {"SIGTTOU, bg", SIGTTOU, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<JobOnATerminal> run = startJob({"-a", tune}, kLiveLine);
        ASSERT_TRUE(run);
        const testsupport::Pty& pty = run->pty;
        testsupport::ShellJob& job = run->job;
        ASSERT_TRUE(testsupport::waitForSingleKeyMode(pty.slave)) << "play never took the terminal";

        if (c.signal_number == SIGTSTP)
            ASSERT_EQ(write(pty.master, kCtrlZ, 1), 1);
        else
            kill(job.pid(), c.signal_number);
        ASSERT_NO_FATAL_FAILURE(expectStoppedWithTheTerminalGivenBack(
            *run, job.waitForChange(std::chrono::seconds(10)), c.signal_number));
        const size_t mark = job.shown().size();

        if (c.foreground) {
            job.foreground();
            EXPECT_TRUE(job.waitUntilShown(kLiveLine, mark, std::chrono::seconds(5)))
                << "the line is not drawn again";
            EXPECT_TRUE(testsupport::waitForSingleKeyMode(pty.slave))
                << "play did not take the terminal";
            ASSERT_EQ(write(pty.master, "q", 1), 1);
            const int ended = job.waitForChange(std::chrono::seconds(10));
            EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "wait status " << ended;
        } else {
            job.background();
            job.readFor(std::chrono::milliseconds(800));
            EXPECT_NE(testsupport::processState(job.pid()), 'T') << "play did not go on";
            EXPECT_EQ(pty.changedSettings(), "") << "play took the terminal from the background";
            ASSERT_EQ(write(pty.master, "q", 1), 1);
            EXPECT_EQ(job.waitForChange(std::chrono::milliseconds(600)), -1)
                << "a key typed for the shell stopped play";
            EXPECT_EQ(job.shown().find(" / 0:18", mark), std::string::npos)
                << "a line drawn in the background: " << job.shown().substr(mark);
            kill(job.pid(), SIGTERM);
            const int ended = job.waitForChange(std::chrono::seconds(10));
            EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGTERM)
                << "wait status " << ended;
        }
        EXPECT_EQ(pty.changedSettings(), "");
    }
}

// The emulated PC stops while play is stopped: continued, the tune goes on from where it
// was, so what is left of it takes as long as before the stop, and does not end early as
// if its time had run on; nor does play hang.
TEST(PlayProgram, AfterCtrlZTheTuneGoesOnFromWhereItWas) {
    // About 3 s: 167 passes of part 1 and its trailer.
    const TempDir dir("play_program_test");
    const std::string tune =
        dir.write("tune.snd", tuneBytes({{tone(167, 254)}, {tone(400, 500)}, {tone(400, 300)}}));
    constexpr double kTune_s = 168 * 0.018;
    const auto started = std::chrono::steady_clock::now();
    const std::unique_ptr<JobOnATerminal> run = startJob({"-a", tune}, kLiveLine);
    ASSERT_TRUE(run);
    testsupport::ShellJob& job = run->job;
    job.readFor(std::chrono::milliseconds(1000));
    ASSERT_EQ(write(run->pty.master, kCtrlZ, 1), 1);
    const int stopped = job.waitForChange(std::chrono::seconds(10));
    ASSERT_TRUE(WIFSTOPPED(stopped)) << "wait status " << stopped;
    const double before_stop_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    job.readFor(std::chrono::milliseconds(2000));
    const auto continued = std::chrono::steady_clock::now();
    job.foreground();
    const int ended = job.waitForChange(std::chrono::seconds(20));
    const double rest_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - continued).count();
    ASSERT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "wait status " << ended;
    EXPECT_GE(rest_s, kTune_s - before_stop_s - 0.1)
        << "the tune ran on while play was stopped (" << before_stop_s << " s before the stop)";
}

// Ctrl-Z at the tune's end, while the last note and its fade-out play out of the queue:
// play stops there with the terminal given back, and once continued in the foreground it
// plays what was left, exits 0 and leaves the terminal as it found it. The tune is shorter
// than what play renders ahead, so all of it is rendered at once and play is playing out
// its end from the first status line on; a Ctrl-Z that comes after play has ended (a busy
// machine can delay the test that long) is tried again.
TEST(PlayProgram, CtrlZDuringTheLastNotesFadeOutStopsAndFgFinishesTheTune) {
    // 12 passes of part 1 and its trailer, 234 ms: less than the 250 ms rendered ahead.
    const TempDir dir("play_program_test");
    const std::string tune =
        dir.write("end.snd", tuneBytes({{tone(12, 254)}, {tone(40, 500)}, {tone(40, 300)}}));
    bool stopped_at_the_end = false;
    for (int attempt = 0; attempt < 5 && !stopped_at_the_end; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
        const std::unique_ptr<JobOnATerminal> run = startJob({"-a", tune}, kLiveLine);
        ASSERT_TRUE(run);
        testsupport::ShellJob& job = run->job;
        ASSERT_EQ(write(run->pty.master, kCtrlZ, 1), 1);
        const int stopped = job.waitForChange(std::chrono::seconds(10));
        if (WIFEXITED(stopped) && WEXITSTATUS(stopped) == 0)
            continue;  // the tune had ended before the Ctrl-Z came
        stopped_at_the_end = true;
        ASSERT_NO_FATAL_FAILURE(expectStoppedWithTheTerminalGivenBack(*run, stopped, SIGTSTP));
        job.readFor(std::chrono::milliseconds(1500));  // longer than the tune: it must not end
        job.foreground();
        const int ended = job.waitForChange(std::chrono::seconds(10));
        EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "wait status " << ended;
        EXPECT_EQ(run->pty.changedSettings(), "");
    }
    EXPECT_TRUE(stopped_at_the_end) << "every Ctrl-Z came after the tune had ended";
}

// Ctrl-Z during a render: the progress line is wiped before play stops and drawn again
// after 'fg'; a Ctrl-C then still leaves a finished file.
TEST(PlayProgram, CtrlZDuringARenderWipesItsLineAndFgDrawsItAgain) {
    const TempDir dir("play_program_test");
    const std::string tune = dir.write("long.snd", longTune());
    const std::string output = dir.file("out.wav");
    const std::unique_ptr<JobOnATerminal> run = startJob({"-a", "-o", output, tune}, kRenderLine);
    ASSERT_TRUE(run);
    testsupport::ShellJob& job = run->job;
    ASSERT_EQ(write(run->pty.master, kCtrlZ, 1), 1);
    ASSERT_NO_FATAL_FAILURE(expectStoppedWithTheTerminalGivenBack(
        *run, job.waitForChange(std::chrono::seconds(10)), SIGTSTP));
    const size_t mark = job.shown().size();
    job.foreground();
    EXPECT_TRUE(job.waitUntilShown(kRenderLine, mark, std::chrono::seconds(5)))
        << "the line is not drawn again";
    ASSERT_EQ(write(run->pty.master, "\x03", 1), 1);
    const int ended = job.waitForChange(std::chrono::seconds(10));
    EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGINT) << "wait status " << ended;
    EXPECT_TRUE(endsWith(job.shown(), kWipe));
    EXPECT_GT(testsupport::readText(output).size(), 44u) << "no finished file";
    EXPECT_EQ(run->pty.changedSettings(), "");
}

// Started with a stop signal ignored (nohup, or a job run with SIGINT ignored), play keeps
// it ignored: the signal does not stop the tune, which plays to its end.
// The live status line offers a key only while one stops play: standard input is the
// terminal and play is in its foreground. In the background it draws nothing at all.
// Without a controlling terminal it draws the line, but no key can stop play there.
TEST(PlayProgram, TheLiveStatusLineOffersAKeyOnlyWhenOneStopsIt) {
    const TempDir dir("play_program_test");
    const std::string tune = writeEighteenSecondTune(dir);
    struct Case {
        const char* name;
        const char* stdin_path;
        bool background;
        bool controlling;
        bool drawn;
        bool offers_a_key;
    };
    const Case cases[] = {
        {"keys from the terminal", "", false, true, true, true},
        {"standard input not the terminal", "/dev/null", false, true, true, false},
        {"in the background", "", true, true, false, false},
        // As under 'su -c': the terminal is standard input but nobody's foreground.
        {"a terminal that is not the controlling one", "", false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TerminalJob job;
        job.stdin_path = c.stdin_path;
        job.background = c.background;
        job.controlling = c.controlling;
        const testsupport::TerminalRun run = testsupport::runOnTerminal(
            PLAY_PROGRAM, {"-a", tune}, {"SDL_AUDIODRIVER=dummy", "TERM=xterm"}, job, SIGTERM,
            std::chrono::milliseconds(900));
        ASSERT_TRUE(WIFSIGNALED(run.status)) << "wait status " << run.status;
        EXPECT_EQ(WTERMSIG(run.status), SIGTERM);
        EXPECT_EQ(run.shown.find(" / 0:18") != std::string::npos, c.drawn) << run.shown;
        EXPECT_EQ(run.shown.find("press a key") != std::string::npos, c.offers_a_key) << run.shown;
    }
}

TEST(PlayProgram, LiveTheStatusLineCountsEveryLoopAndNamesOnlyThePartsThatSound) {
    const TempDir dir("play_program_test");
    const std::string tune = writeEighteenSecondTune(dir);
    const testsupport::TerminalRun run = testsupport::runOnTerminal(
        PLAY_PROGRAM, {"-a", "--loop", "3", "--parts", "2", "--fade", "1", tune},
        {"SDL_AUDIODRIVER=dummy", "TERM=xterm"}, {}, SIGTERM, std::chrono::milliseconds(900));
    ASSERT_TRUE(WIFSIGNALED(run.status)) << "wait status " << run.status;
    EXPECT_EQ(WTERMSIG(run.status), SIGTERM) << "stopped at once, within the first loop";
    // Three loops of 18 s, and the notes of parts 1 and 3 silent.
    const size_t total = run.shown.rfind(" / 0:54  ");
    ASSERT_NE(total, std::string::npos) << run.shown;
    std::istringstream notes(run.shown.substr(total + 9));
    std::string first, second, third;
    notes >> first >> second >> third;
    EXPECT_EQ(first, "-") << run.shown;
    EXPECT_NE(second, "-") << run.shown;
    EXPECT_EQ(third, "-") << run.shown;
}

TEST(PlayProgram, AStopSignalIgnoredAtStartDoesNotStopTheTune) {
    // About 1.3 s: 70 passes of part 1 and its trailer.
    const TempDir dir("play_program_test");
    const std::string tune =
        dir.write("tune.snd", tuneBytes({{tone(70, 254)}, {tone(200, 500)}, {tone(200, 300)}}));
    for (const IgnoringStart& c : ignoringStarts(PLAY_PROGRAM)) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments(c.command.begin() + 1, c.command.end());
        arguments.insert(arguments.end(), {"-a", tune});
        testsupport::SpawnOptions options;
        options.environment = {"SDL_AUDIODRIVER=dummy"};
        options.signal_number = c.signal_number;
        options.signal_after = std::chrono::milliseconds(400);
        const Outcome run =
            testsupport::runWithOutputIn(dir, c.command.front(), arguments, options);
        EXPECT_EQ(run.killed_by, 0);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_GE(run.seconds, 1.2) << "the tune was cut short";
    }
}

// A desktop's client settings may let any client of its sound server start one where none runs
// (autospawn). play never starts one: with no server running it goes to SDL2's device, and
// neither SDL's own client of the server nor ALSA's bridge to it may start one in its stead;
// nor may SDL's client where SDL_AUDIODRIVER names it. Only an ordinary user's client starts a
// server, so when the tests run as root, play runs as nobody.
TEST(PlayProgram, NeverStartsASoundServerWhereTheClientSettingsWouldStartOne) {
    const TempDir dir("play_program_test");
    const std::string started = dir.file("started");
    const std::string server = dir.file("server");
    auto writeText = [&](const std::string& name, const std::string& text) {
        return dir.write(name, std::vector<uint8_t>(text.begin(), text.end()));
    };
    // The stand-in server notes that it was started and fails, as a server with no sound card.
    writeText("server", "#!/bin/sh\necho \"$@\" >> '" + started + "'\nexit 1\n");
    ASSERT_EQ(chmod(server.c_str(), 0755), 0);
    writeText("client.conf", "autospawn = yes\ndaemon-binary = " + server + "\n");
    const std::string tune = dir.write("short.snd", tuneBytes({{tone(20, 254)}, {}, {}}));
    ASSERT_EQ(mkdir(dir.file("runtime").c_str(), 0700), 0);
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        for (const std::string& name : {std::string("."), std::string("runtime")})
            ASSERT_EQ(chown(dir.file(name).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    struct Case {
        const char* name;
        std::vector<std::string> driver;  // env's words that set or unset SDL_AUDIODRIVER
        std::string message_start;        // of the line when no device opens either
    };
    const Case cases[] = {
        {"the output chosen as a user's",
         {"-u", "SDL_AUDIODRIVER"},
         "play: cannot open audio output: no sound server is running, and "},
        {"SDL's client of the server named",
         {"SDL_AUDIODRIVER=pulseaudio"},
         "play: cannot open audio output: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No server is named, none runs where clients look for one, and no display holds one's
        // address: a client left to itself would start one. ALSA finds no device either.
        const testsupport::Command player =
            testsupport::asUnprivilegedUser(PLAY_PROGRAM, {"-a", tune});
        std::vector<std::string> arguments = {"-u", "PULSE_SERVER", "-u", "DISPLAY"};
        arguments.insert(arguments.end(), c.driver.begin(), c.driver.end());
        arguments.push_back(player.program);
        arguments.insert(arguments.end(), player.arguments.begin(), player.arguments.end());
        testsupport::SpawnOptions options;
        options.environment = {"PULSE_CLIENTCONFIG=" + dir.file("client.conf"),
                               "XDG_RUNTIME_DIR=" + dir.file("runtime"),
                               "PIPEWIRE_RUNTIME_DIR=" + dir.file("runtime"),
                               "ALSA_CONFIG_PATH=/dev/null", "JACK_NO_START_SERVER=1"};
        const Outcome run = testsupport::runWithOutputIn(dir, "/usr/bin/env", arguments, options);
        const std::string& err = run.err;
        EXPECT_FALSE(testsupport::exists(started))
            << "play started a sound server: " << testsupport::readText(started);
        std::remove(started.c_str());
        if (run.exit_status == 0)
            continue;  // SDL found a device all the same (OSS, or a JACK server)
        EXPECT_EQ(run.exit_status, 1) << err;
        EXPECT_EQ(err.rfind(c.message_start, 0), 0u) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    }
}

// for t in 1 2 3; do play -a tune; done: a Ctrl-C at the terminal (SIGINT to the whole
// foreground job, the shell and play) ends the loop; no second tune starts.
TEST(PlayProgram, CtrlCInAShellLoopStopsTheLoop) {
    // Ten minutes: far longer to play, and to render, than the wait for the Ctrl-C.
    const TempDir dir("play_program_test");
    const std::string tune = dir.write("long.snd", longTune());
    const std::string output = dir.file("out.wav");
    struct Case {
        const char* name;
        std::string play_arguments;
    };
    const Case cases[] = {{"live", "-a \"$1\""}, {"render", "-a -o \"$2\" \"$1\""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::SpawnOptions options;
        options.environment = {"SDL_AUDIODRIVER=dummy", "PLAY=" PLAY_PROGRAM};
        options.signal_number = SIGINT;
        options.signal_after = std::chrono::milliseconds(500);
        options.own_process_group = true;
        options.time_limit = std::chrono::seconds(20);
        const std::string loop = "for t in 1 2 3; do echo \"tune $t\"; \"$PLAY\" " +
                                 c.play_arguments + "; done; echo after";
        const Outcome run = testsupport::runWithOutputIn(
            dir, "/bin/bash", {"-c", loop, "bash", tune, output}, options);
        EXPECT_EQ(run.out, "tune 1\n");
        EXPECT_EQ(run.killed_by, SIGINT) << run.err;
        EXPECT_LT(run.seconds, 10.0);
    }
}

}  // namespace
