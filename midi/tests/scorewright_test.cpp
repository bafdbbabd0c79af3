// The built scorewright program, run the way a user runs it.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hex.h"
#include "midi/as_played.h"
#include "midi/convert.h"
#include "midi_of.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"
#include "testsupport/unwritable_help.h"
#include "version.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readBytes;
using testsupport::SpawnOptions;
using testsupport::SpawnOutcome;

const std::string kScorewright = SCOREWRIGHT_PATH;

// Part 1: one note, divisor 254 for 16 ticks; parts 2 and 3 hold only their trailers.
const std::vector<uint8_t> kOneNoteTune = {0x08, 0x00, 0x0F, 0x00, 0x11, 0x00, 0x13,
                                           0x00, 0x10, 0x00, 0x0F, 0x0E, 0x7F, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x00};
// clang-format off
const std::vector<uint8_t> kOneNoteMidi = {
    0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x03, 0x00, 0xC0,
    0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x0F, 0x00, 0xC0, 0x00, 0x00, 0x90, 0x39,
    0x64, 0x60, 0x80, 0x39, 0x00, 0x00, 0xFF, 0x2F, 0x00,
    0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x07, 0x00, 0xC1, 0x00, 0x00, 0xFF, 0x2F, 0x00,
    0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x07, 0x00, 0xC2, 0x00, 0x00, 0xFF, 0x2F, 0x00,
};
// clang-format on

class Scorewright : public testing::Test {
protected:
    void SetUp() override { dir_.write("tune.snd", kOneNoteTune); }

    // Runs scorewright with its standard output captured (unless options give it a
    // descriptor) and its standard error in a file outside the test's folder, so that the
    // folder holds only what scorewright itself leaves there.
    SpawnOutcome run(const std::vector<std::string>& args, SpawnOptions options = {}) const {
        options.capture_stdout = options.stdout_fd < 0;
        options.stderr_path = logs_.file("stderr");
        return testsupport::spawnAndWait(kScorewright, args, options);
    }
    std::string stderrText() const { return testsupport::readText(logs_.file("stderr")); }

    const testsupport::TempDir dir_{"scorewright"};
    const testsupport::TempDir logs_{"scorewright_logs"};
    const std::string folder_ = dir_.file("");
    const std::string input_ = dir_.file("tune.snd");
    const std::string output_ = dir_.file("tune.mid");
};

TEST_F(Scorewright, ConvertsATuneAndSaysOk) {
    const SpawnOutcome result = run({input_, output_});
    EXPECT_EQ(result.captured_stdout, "ok !\n");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(hex(readBytes(output_)), hex(kOneNoteMidi));
}

TEST_F(Scorewright, ReplacesAnExistingLongerFileAndIgnoresExtraArguments) {
    dir_.write("tune.mid", std::vector<uint8_t>(500, 0xEE));
    const SpawnOutcome result = run({input_, output_, "extra"});
    EXPECT_EQ(result.captured_stdout, "ok !\n");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(hex(readBytes(output_)), hex(kOneNoteMidi));
}

TEST_F(Scorewright, PrintsTheUsageLineWithFewerThanTwoArguments) {
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{input_}}) {
        SCOPED_TRACE(testing::Message() << args.size() << " arguments");
        const SpawnOutcome result = run(args);
        EXPECT_EQ(result.captured_stdout, "scorewright <sndfile> <midifile>\n");
        EXPECT_EQ(result.exit_status, 1);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1)
        << "only the input should be in the folder";
}

// The as-played file of kOneNoteTune, as the writer makes it in this process.
std::vector<uint8_t> one_note_as_played() {
    return midi_of(kOneNoteTune, write_midi_as_played);
}

TEST_F(Scorewright, AsPlayedBeforeTheNamesWritesTheFileAsPlaySoundsIt) {
    const SpawnOutcome result = run({"--as-played", input_, output_});
    EXPECT_EQ(result.captured_stdout, "ok !\n");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(hex(readBytes(output_)), hex(one_note_as_played()));
    EXPECT_NE(hex(one_note_as_played()), hex(kOneNoteMidi));
    const std::string help = run({"--help"}).captured_stdout;
    EXPECT_NE(help.find("\n  --as-played  "), std::string::npos) << help;
    EXPECT_NE(help.find("scorewright --as-played tune.snd tune.mid"), std::string::npos) << help;
}

TEST_F(Scorewright, AsPlayedTakesTheSameNamesAndGivesTheSameMessages) {
    const struct {
        std::vector<std::string> args;
        std::string message;
        bool written;
    } cases[] = {
        {{"--as-played"}, "scorewright <sndfile> <midifile>\n", false},
        {{"--as-played", input_}, "scorewright <sndfile> <midifile>\n", false},
        {{"--as-played", "--help"}, "scorewright <sndfile> <midifile>\n", false},
        {{"--as-played", dir_.file("missing.snd"), output_}, "Error opening input !\n", false},
        {{"--as-played", input_, input_}, "Error opening output !\n", false},
        {{"--as-played", input_, output_, "extra"}, "ok !\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.args.size() << " arguments, " << c.message);
        const SpawnOutcome result = run(c.args);
        EXPECT_EQ(result.captured_stdout, c.message);
        EXPECT_EQ(result.exit_status, c.written ? 0 : 1);
        EXPECT_EQ(fs::exists(output_), c.written);
        EXPECT_EQ(hex(readBytes(input_)), hex(kOneNoteTune));
        fs::remove(output_);
    }
}

TEST_F(Scorewright, AsPlayedAfterTheNamesIsAnExtraArgumentAndIgnored) {
    const SpawnOutcome result = run({input_, output_, "--as-played"});
    EXPECT_EQ(result.captured_stdout, "ok !\n");
    EXPECT_EQ(hex(readBytes(output_)), hex(kOneNoteMidi));
}

TEST_F(Scorewright, HelpAndVersionAloneGoToStandardOutputWithStatusZero) {
    struct Case {
        std::vector<std::string> args;
        int exit_status;
        std::string out_start;
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: scorewright <sndfile> <midifile>\n\nConverts"},
        {{"--version"}, 0, std::string("scorewright ") + kProjectVersion + "\n"},
        {{"-h"}, 1, "scorewright <sndfile> <midifile>\n"},  // the usage line, as for any one name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const SpawnOutcome result = run(c.args);
        const std::string& out = result.captured_stdout;
        EXPECT_EQ(result.exit_status, c.exit_status);
        EXPECT_EQ(out.rfind(c.out_start, 0), 0u) << out;
        EXPECT_EQ(stderrText(), "");
    }
    // Text that cannot be written is an error, as for any output.
    testsupport::expectUnwritableHelpIsAnError(kScorewright, "scorewright", logs_.file("stderr"));
    // With two arguments they are file names: "--help" is a tune that is not there.
    const SpawnOutcome result = run({"--help", output_});
    EXPECT_EQ(result.captured_stdout, "Error opening input !\n");
    EXPECT_EQ(result.exit_status, 1);
}

TEST_F(Scorewright, ReportsInputsItCannotUse) {
    const std::string missing = dir_.file("missing.snd");
    const std::string empty = dir_.write("empty.snd", {});
    const std::string seven = dir_.write("seven.snd", {0x08, 0x00, 0x0A, 0x00, 0x0C, 0x00, 0x0E});
    const struct {
        std::string input;
        const char* message;
    } cases[] = {
        {missing, "Error opening input !\n"},
        {empty, "Input too short !\n"},
        {seven, "Input too short !\n"},
        {folder_, "Error reading input !\n"},  // a folder opens but cannot be read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const SpawnOutcome result = run({c.input, output_});
        EXPECT_EQ(result.captured_stdout, c.message);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_FALSE(fs::exists(output_)) << "the output must not be opened";
    }
}

TEST_F(Scorewright, ReadsAnEndlessInputOnlyAsFarAsRecordsCanReach) {
    // All offsets 0: each part runs from 0 to 65531, 13107 silent records of 8 bytes each.
    const SpawnOutcome result = run({"/dev/zero", output_});
    EXPECT_EQ(result.captured_stdout, "ok !\n");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(fs::file_size(output_), 14u + 3 * (8u + 3 + 13107 * 8 + 4));
}

TEST_F(Scorewright, ReportsAnOutputItCannotOpen) {
    const std::string in_missing_folder = dir_.file("no-such-folder/tune.mid");
    const SpawnOutcome result = run({input_, in_missing_folder});
    EXPECT_EQ(result.captured_stdout, "Error opening output !\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_FALSE(fs::exists(dir_.file("no-such-folder")));
}

TEST_F(Scorewright, ReportsAFullDevice) {
    const SpawnOutcome result = run({input_, "/dev/full"});
    EXPECT_EQ(result.captured_stdout, "Error writing output !\n");
    EXPECT_EQ(result.exit_status, 1);
}

// The names in the test's folder, to see that no temporary file is left.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Scorewright, AFileSizeLimitIsReportedAndLeavesNoPartialFile) {
    SpawnOptions options;
    options.file_size_limit_bytes = 20;          // the file stops growing inside the first track
    options.file_size_signal_at_default = true;  // as under ulimit -f: scorewright must cope
    const std::vector<uint8_t> older(30, 0xEE);
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "replacing a file" : "a new file");
        if (existed) {
            dir_.write("tune.mid", older);
        }
        const SpawnOutcome result = run({input_, output_}, options);
        EXPECT_EQ(result.killed_by, 0) << "ended by a signal instead of reporting the error";
        EXPECT_EQ(result.captured_stdout, "Error writing output !\n");
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(fs::exists(output_), existed);
        if (existed) {
            EXPECT_EQ(hex(readBytes(output_)), hex(older)) << "the older file was touched";
        }
        const std::vector<std::string> expected_names =
            existed ? std::vector<std::string>{"tune.mid", "tune.snd"}
                    : std::vector<std::string>{"tune.snd"};
        EXPECT_EQ(names_in(folder_), expected_names);
    }
}

TEST_F(Scorewright, RefusesToWriteOverTheTuneByAnyName) {
    const std::string symbolic = dir_.file("symbolic.mid");
    const std::string hard = dir_.file("hard.mid");
    ASSERT_EQ(symlink(input_.c_str(), symbolic.c_str()), 0);
    ASSERT_EQ(link(input_.c_str(), hard.c_str()), 0);
    for (const std::string& output : {input_, symbolic, hard}) {
        SCOPED_TRACE(output);
        const SpawnOutcome result = run({input_, output});
        EXPECT_EQ(result.captured_stdout, "Error opening output !\n");
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(hex(readBytes(input_)), hex(kOneNoteTune)) << "the tune was overwritten";
    }
}

// scorewright t.snd /dev/stdout > o.mid: the message must not land in the MIDI file.
TEST_F(Scorewright, KeepsItsMessageOutOfAFileThatIsStandardOutput) {
    for (const std::string& output : {std::string("/dev/stdout"), output_}) {
        SCOPED_TRACE(output);
        SpawnOptions options;
        options.stdout_fd = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(options.stdout_fd, 0);
        const SpawnOutcome result = run({input_, output}, options);
        close(options.stdout_fd);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(hex(readBytes(output_)), hex(kOneNoteMidi));
    }
}

// A replaced file keeps its mode (here private, under a umask that would open it up); a new
// file gets the mode a plain create gives.
TEST_F(Scorewright, ReplacesAFileKeepingItsModeAndMakesANewOneAsACreateDoes) {
    dir_.write("tune.mid", {1, 2, 3});
    ASSERT_EQ(chmod(output_.c_str(), 0600), 0);
    const std::string fresh = dir_.file("fresh.mid");
    const mode_t saved_mask = umask(022);
    const SpawnOutcome replaced = run({input_, output_});
    const SpawnOutcome made = run({input_, fresh});
    umask(saved_mask);
    EXPECT_EQ(replaced.exit_status, 0);
    EXPECT_EQ(made.exit_status, 0);
    EXPECT_EQ(hex(readBytes(output_)), hex(kOneNoteMidi));
    EXPECT_EQ(fs::status(output_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(fresh).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"fresh.mid", "tune.mid", "tune.snd"}));
}

// Where a regular file lives does not matter: one on the tmpfs under /dev is replaced whole
// too, so a write that fails leaves the older file as it was.
TEST_F(Scorewright, ARegularFileUnderDevIsReplacedWhole) {
    const std::string name = "scorewright_test." + std::to_string(getpid()) + ".mid";
    const std::string output = "/dev/shm/" + name;
    const std::vector<uint8_t> older = {'o', 'l', 'd'};
    if (std::FILE* file = std::fopen(output.c_str(), "wb")) {
        std::fwrite(older.data(), 1, older.size(), file);
        std::fclose(file);
    } else {
        GTEST_SKIP() << "no /dev/shm here";
    }
    SpawnOptions options;
    options.file_size_limit_bytes = 20;
    const SpawnOutcome result = run({input_, output}, options);
    EXPECT_EQ(result.captured_stdout, "Error writing output !\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(hex(readBytes(output)), hex(older)) << "written in place";
    for (const std::string& left : names_in("/dev/shm"))
        EXPECT_EQ(left.find("." + name), std::string::npos) << left << " was left behind";
    std::remove(output.c_str());
}

// A link to a file not made yet: the file is made whole beside the link's target, or not
// at all, and the link stays.
TEST_F(Scorewright, ALinkToNoFileYetGetsItsTargetMadeWhole) {
    ASSERT_EQ(symlink("target.mid", output_.c_str()), 0);
    SpawnOptions limited;
    limited.file_size_limit_bytes = 20;
    const SpawnOutcome failed = run({input_, output_}, limited);
    EXPECT_EQ(failed.captured_stdout, "Error writing output !\n");
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_FALSE(fs::exists(dir_.file("target.mid"))) << "a partial file was left";
    EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"tune.mid", "tune.snd"}));

    const SpawnOutcome written = run({input_, output_});
    EXPECT_EQ(written.captured_stdout, "ok !\n");
    EXPECT_TRUE(fs::is_symlink(output_));
    EXPECT_EQ(hex(readBytes(dir_.file("target.mid"))), hex(kOneNoteMidi));
}

// scorewright song.mid tune.snd: a tune as the output of a file that is no tune is refused;
// every other pairing converts as before.
TEST_F(Scorewright, RefusesToPutAFileThatIsNoTuneOverOneThatIs) {
    const std::vector<uint8_t> song = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0, 0xC0};
    const std::string not_a_tune = dir_.write("song.mid", song);
    const struct {
        std::string input;
        std::vector<uint8_t> existing_output;
        bool refused;
    } cases[] = {
        {not_a_tune, kOneNoteTune, true},
        {not_a_tune, song, false},
        {not_a_tune, {}, false},
        {input_, kOneNoteTune, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " over " + hex(c.existing_output));
        const std::string output = dir_.write("existing.out", c.existing_output);
        const SpawnOutcome result = run({c.input, output});
        EXPECT_EQ(result.captured_stdout, c.refused ? "Error opening output !\n" : "ok !\n");
        EXPECT_EQ(result.exit_status, c.refused ? 1 : 0);
        const std::string warning = c.input == input_ ? "" : "scorewright: warning: ";
        EXPECT_EQ(stderrText().rfind(warning, 0), 0u) << stderrText();
        if (c.refused) {
            EXPECT_NE(stderrText().find("will not write over " + output), std::string::npos)
                << stderrText();
            EXPECT_EQ(hex(readBytes(output)), hex(c.existing_output)) << "the tune was touched";
        } else {
            EXPECT_NE(hex(readBytes(output)), hex(c.existing_output)) << "not converted";
        }
    }
}

// The folder's descriptor and the temporary file are all a conversion needs (ulimit -n 5),
// and a temporary name beside the longest path the file system takes is no obstacle.
TEST_F(Scorewright, NeedsFewDescriptorsAndTakesTheLongestPath) {
    SpawnOptions few;
    few.open_files_limit = 5;
    const SpawnOutcome result = run({input_, output_}, few);
    EXPECT_EQ(result.captured_stdout, "ok !\n");
    EXPECT_EQ(hex(readBytes(output_)), hex(kOneNoteMidi));

    std::string path = folder_;
    const std::string step(200, 'd');
    while (path.size() + step.size() + 10 < PATH_MAX - 1) {
        path += step;
        ASSERT_TRUE(fs::create_directory(path));
        path += "/";
    }
    path += std::string(PATH_MAX - 1 - path.size(), 'f');  // 4095 bytes, the most there is
    const SpawnOutcome long_path = run({input_, path});
    EXPECT_EQ(long_path.captured_stdout, "ok !\n");
    EXPECT_EQ(hex(readBytes(path)), hex(kOneNoteMidi));
}

TEST_F(Scorewright, WritesToStandardOutputWhenItIsAPipe) {
    // The message goes to standard error, so that standard output holds the MIDI file alone.
    const SpawnOutcome result = run({input_, "/dev/stdout"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.captured_stdout, std::string(kOneNoteMidi.begin(), kOneNoteMidi.end()));
}

TEST_F(Scorewright, WritesToANamedPipe) {
    const std::string fifo = dir_.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // scorewright blocks opening the pipe until the test opens it for reading.
    std::vector<uint8_t> received;
    SpawnOptions options;
    options.while_running = [&](pid_t) {
        const int reader = open(fifo.c_str(), O_RDONLY);
        ASSERT_GE(reader, 0);
        uint8_t buffer[256];
        ssize_t got;
        while ((got = read(reader, buffer, sizeof buffer)) > 0) {
            received.insert(received.end(), buffer, buffer + got);
        }
        close(reader);
    };
    const SpawnOutcome result = run({input_, fifo}, options);
    EXPECT_EQ(result.captured_stdout, "ok !\n");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(hex(received), hex(kOneNoteMidi));
}

// A reader that has stalled: one Ctrl-C ends the write it blocks, and scorewright dies of it.
TEST_F(Scorewright, OneStopSignalEndsAWriteThatAStalledReaderBlocks) {
    const std::string fifo = dir_.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // and never reads
    ASSERT_GE(reader, 0);
    bool blocked = false;
    SpawnOptions options;
    options.time_limit = std::chrono::seconds(10);
    options.while_running = [&](pid_t pid) {
        blocked = testsupport::waitUntilSleeping(pid, std::chrono::seconds(5), [&] {
            int waiting = 0;
            return ioctl(reader, FIONREAD, &waiting) == 0 && waiting > 0;
        });
        kill(pid, SIGINT);
    };
    // The MIDI file of an endless input is far larger than the pipe holds.
    const SpawnOutcome result = run({"/dev/zero", fifo}, options);
    close(reader);
    EXPECT_TRUE(blocked) << "scorewright never waited on the full pipe";
    EXPECT_EQ(result.killed_by, SIGINT);
    EXPECT_EQ(result.captured_stdout, "");
}

// Every signal whose default action ends scorewright removes its temporary file first,
// whenever it comes during a conversion.
TEST_F(Scorewright, ASignalAtAnyMomentLeavesNoTemporaryFile) {
    testsupport::forbidCoreFiles();  // SIGQUIT's and SIGXCPU's default action dumps core
    const int kSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1,     SIGUSR2,
                            SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGRTMIN + 1};
    // A conversion of an endless input takes a few milliseconds: the signals land all over it.
    for (int after_ms = 0; after_ms < 8; ++after_ms) {
        for (const int signal_number : kSignals) {
            SCOPED_TRACE(testing::Message()
                         << strsignal(signal_number) << " after " << after_ms << " ms");
            SpawnOptions options;
            options.signal_number = signal_number;
            options.signal_after = std::chrono::milliseconds(after_ms);
            const SpawnOutcome result = run({"/dev/zero", output_}, options);
            if (result.killed_by != 0) {
                EXPECT_EQ(result.killed_by, signal_number);
            } else {
                EXPECT_EQ(result.exit_status, 0);
            }
            const std::vector<std::string> names = names_in(folder_);
            EXPECT_TRUE(names == std::vector<std::string>{"tune.snd"} ||
                        names == (std::vector<std::string>{"tune.mid", "tune.snd"}))
                << names.back();
            fs::remove(output_);
        }
    }
}

TEST_F(Scorewright, FailsWithStatusOneWhenThePipeReaderHasGone) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    SpawnOptions options;
    options.stdout_fd = ends[1];
    const SpawnOutcome result = run({input_, "/dev/stdout"}, options);
    close(ends[1]);
    EXPECT_EQ(result.killed_by, 0) << "ended by a signal instead of reporting the error";
    EXPECT_EQ(result.exit_status, 1);
}

}  // namespace
