// The built tunec program: its messages, exit statuses and files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"
#include "testsupport/unwritable_help.h"
#include "version.h"

namespace {

using Args = std::vector<std::string>;

using TunecRun = testsupport::ProgramOutput;

// googletest makes a new fixture object for each test, so each test has a directory of its own.
// Within one test the runs share it, which lets a loop notice an output that an earlier case left
// behind.
class Tunec : public testing::Test {
protected:
    TunecRun run_tunec(const Args& args, const testsupport::SpawnOptions& options = {}) const {
        return testsupport::runWithOutputIn(dir_, TUNEC_PATH, args, options);
    }

    // The name is the same on each call, so a second tune in a test takes the place of the first.
    // The returned path is also the one that messages quote, which is why callers keep it for the
    // expected text.
    std::string write_tune(const std::string& text) const {
        return dir_.write("tune.txt", std::vector<uint8_t>(text.begin(), text.end()));
    }

    testsupport::TempDir dir_{"tunec"};
};

TEST_F(Tunec, CompilesATuneAndSummarisesItsParts) {
    const std::string tune = write_tune("part 1\nA4:16 r:8\npart 2\nC4:24\npart 3\nG2:24\n");
    const std::string out = dir_.file("out.snd");
    const TunecRun run = run_tunec({"--equal-parts", "--summary", tune, out});
    EXPECT_EQ(run.exit_status, 0);
    // A rest counts as a note, so part 1 has 2. A tick is 0.018 s: 16 + 8 = 24 ticks, and 24 *
    // 0.018 = 0.432 s.
    EXPECT_EQ(run.out, "part 1: 2 notes, 24 ticks, 0.432 s\n"
                       "part 2: 1 note, 24 ticks, 0.432 s\n"
                       "part 3: 1 note, 24 ticks, 0.432 s\n");
    EXPECT_EQ(run.err, "");
    // An 8-byte header, 5 bytes for each of the 4 records (2 + 1 + 1), and a 5-byte trailer for
    // each part: 43 bytes.
    EXPECT_EQ(testsupport::readBytes(out).size(), 8u + 4 * 5u + 3 * 5u);
}

TEST_F(Tunec, ReportsFaultsWithFileAndLineAndWritesNothing) {
    const std::string out = dir_.file("out.snd");
    const struct {
        std::string text;
        Args options;
        std::string message;  // after "tunec: <file>"
    } cases[] = {
        {"part 1\nC4\npart 2\nC4\npart 3\n\nE2\n",
         {},
         ":7: E2 is out of range: its divisor "
         "would be 1205, outside 16..1023 (G2 to G8)"},
        {"part 1\nC4\npart 2\nC4\npart 3\nC4:31\n",
         {"--equal-parts"},
         ": parts differ in length: 32 ticks (0.576 s), 32 ticks (0.576 s) and 31 ticks "
         "(0.558 s)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string tune = write_tune(c.text);
        Args args = c.options;
        args.insert(args.end(), {tune, out});
        const TunecRun run = run_tunec(args);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, "tunec: " + tune + c.message + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(testsupport::exists(out));
    }
}

// Each message that teaches, as the real tunec gives it: standard error after the file's
// name (or the whole of standard output), and the exit status.
TEST_F(Tunec, ItsMessagesTeachWhatWouldBeAccepted) {
    const std::string parts_2_3 = "part 2\nC4:q\npart 3\nC4:q\n";
    // A tune whose part 1 is count faulty notes, one a line from line 2 on.
    const auto faults = [&](int count) {
        std::string text = "part 1\n";
        for (int i = 0; i < count; ++i)
            text += "H4\n";
        return text + parts_2_3;
    };
    // The messages of the first twenty of those notes, the most that are shown.
    const std::string twenty_messages = [] {
        std::string lines;
        for (int line = 2; line < 22; ++line)
            lines +=
                ":" + std::to_string(line) + ": 'H4' is not a pitch (like C4, F#3, Bb4) or r\n";
        return lines;
    }();
    // With the quarter at its default of 32 ticks, w is 128, h is 64 and h. is 96, which is what
    // bar 3 is found to hold. At tempo 100 a beat of 0.6 s is 33.3 ticks of 0.018 s; the nearest
    // quarter, 33, lasts 0.594 s and gives 60 / 0.594 = 101.0 beats a minute.
    const struct {
        const char* name;
        std::string text;
        Args options;
        int exit_status;
        std::string err;  // each line after "tunec: FILE", joined by '\n'
        std::string out = "";
    } cases[] = {
        {"unequal parts are warned about with ticks and seconds",
         "part 1\nC4:w C4:w C4:w C4:w\npart 2\nC4:w\npart 3\nC4:1\n",
         {},
         0,
         ": warning: parts differ in length: 512 ticks (9.216 s), 128 ticks (2.304 s) and 1 tick "
         "(0.018 s); play stops when the shortest ends"},
        {"--equal-parts refuses them",
         "part 1\nC4:w\npart 2\nC4:w\npart 3\nC4:h\n",
         {"--equal-parts"},
         1,
         ": parts differ in length: 128 ticks (2.304 s), 128 ticks (2.304 s) and 64 ticks "
         "(1.152 s)"},
        {"a bar is named by its number and line",
         "bar 128\npart 1\n| C4:w | C4:w | C4:h. | C4:w |\n" + parts_2_3,
         {},
         1,
         ":3: bar 3 holds 96 ticks, not 128"},
        {"a refused word does not fault its bar as well",
         "bar 128\npart 1\n| C4:w | C4:h H4:h | C4:w |\n" + parts_2_3,
         {},
         1,
         ":3: 'H4' is not a pitch (like C4, F#3, Bb4) or r"},
        {"a bar of one tick",
         "bar 2\npart 1\n| C4:2 | C4:1 |\n" + parts_2_3,
         {},
         1,
         ":3: bar 2 holds 1 tick, not 2"},
        {"every fault is reported",
         "part 1\nH4 C4:x\npart 2\nlen 3/8\nC4\npart 3\nc4\n",
         {},
         1,
         ":2: 'H4' is not a pitch (like C4, F#3, Bb4) or r\n"
         ":2: a note length needs ticks from 0 to 65535, or w h q e s with up to two dots, "
         "not 'x'\n"
         ":4: len needs ticks from 1 to 65535, or w h q e s with up to two dots, not '3/8'\n"
         ":7: 'c4' is not a pitch (like C4, F#3, Bb4) or r: pitch letters are capitals, as in "
         "'C4'"},
        {"up to 20, then how many more",
         faults(25),
         {},
         1,
         twenty_messages + ": and 5 more errors"},
        {"one more", faults(21), {}, 1, twenty_messages + ": and 1 more error"},
        {"a byte-order mark is skipped",
         "\xEF\xBB\xBFpart 1\nC4:q\n" + parts_2_3,
         {"--summary"},
         0,
         "",
         "part 1: 1 note, 32 ticks, 0.576 s\n"
         "part 2: 1 note, 32 ticks, 0.576 s\n"
         "part 3: 1 note, 32 ticks, 0.576 s\n"},
        {"tempo sets the nearest quarter and the summary says what it gives",
         "tempo 100\npart 1\nC4:q C4:q\npart 2\nC4:h\npart 3\nC4:h\n",
         {"--summary"},
         0,
         "",
         "line 1: tempo 100 is quarter 33, 101.0 beats a minute\n"
         "part 1: 2 notes, 66 ticks, 1.188 s\n"
         "part 2: 1 note, 66 ticks, 1.188 s\n"
         "part 3: 1 note, 66 ticks, 1.188 s\n"},
        {"a tempo out of range",
         "tempo 0\n" + std::string("part 1\nC4\n") + parts_2_3,
         {},
         1,
         ":1: tempo needs a number from 1 to 3333, not '0'"},
        {"a note before any part, once",
         "C4 D4\nE4\n" + std::string("part 1\nC4:q\n") + parts_2_3,
         {},
         1,
         ":1: note 'C4' before any 'part': notes follow a line 'part 1', 2 or 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tune = write_tune(c.text);
        Args args = c.options;
        args.insert(args.end(), {tune, dir_.file("out.snd")});
        const TunecRun run = run_tunec(args);
        EXPECT_EQ(run.exit_status, c.exit_status);
        std::string expected_err;
        size_t at = 0;
        // Splits err at its newlines and puts the program's name and the file before each piece.
        // After the last newline find gives npos, which min turns into the end of the string. For
        // 'a', newline, 'b' the position goes 0, 2, 4 and the loop ends past the size of 3. An err
        // that ended in a newline would add an empty message, so the cases leave that newline off.
        while (!c.err.empty() && at <= c.err.size()) {
            const size_t stop = std::min(c.err.find('\n', at), c.err.size());
            expected_err += "tunec: " + tune + c.err.substr(at, stop - at) + "\n";
            at = stop + 1;
        }
        EXPECT_EQ(run.err, expected_err);
        EXPECT_EQ(run.out, c.out);
    }
}

TEST_F(Tunec, ReportsAFullDeviceAndLeavesItInPlace) {
    const std::string tune = write_tune("part 1\nC4\npart 2\nC4\npart 3\nC4\n");
    // On Linux /dev/full opens for writing but fails each write with ENOSPC, so the error comes
    // after a successful open.
    const TunecRun run = run_tunec({tune, "/dev/full"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "tunec: cannot write /dev/full: No space left on device\n");
    EXPECT_EQ(run.out, "");
    // Clearing up after a failed write must leave a device alone: deleting the output's name, as
    // suits a half-written regular file, would remove the device itself where the user has the
    // rights to.
    EXPECT_TRUE(testsupport::exists("/dev/full"));
}

TEST_F(Tunec, DecompilesTheExamplesIntoNotationThatCompilesToTheSameBytes) {
    for (const std::string name : {"greensleeves", "ode_to_joy"}) {
        SCOPED_TRACE(name);
        const std::string snd = std::string(EXAMPLES_DIR) + "/" + name + ".snd";
        const TunecRun printed = run_tunec({"--decompile", snd});
        EXPECT_EQ(printed.exit_status, 0);
        EXPECT_EQ(printed.err, "");
        const std::string notation = dir_.file(name + ".tune");
        const TunecRun into_file = run_tunec({"--decompile", "-o", notation, snd});
        EXPECT_EQ(into_file.exit_status, 0);
        EXPECT_EQ(into_file.out, "");
        EXPECT_EQ(testsupport::readText(notation), printed.out);
        const std::string compiled = dir_.file(name + ".snd");
        // With --equal-parts the run also fails if the notation gave parts of different lengths.
        const TunecRun back = run_tunec({"--equal-parts", notation, compiled});
        EXPECT_EQ(back.exit_status, 0);
        EXPECT_EQ(back.err, "");
        EXPECT_EQ(testsupport::readBytes(compiled), testsupport::readBytes(snd));
    }
}

TEST_F(Tunec, RefusesAFileThatIsNoTuneInOneLine) {
    // In the second case 'M', 'T' reads as offset 21581, past its 10 bytes. The last two files are
    // 18 bytes long: one starts part 3 at 18, exactly the end; the other starts it at 10 but ends
    // it at 40.
    const struct {
        std::vector<uint8_t> bytes;
        std::string why;
    } cases[] = {
        {{}, "it is shorter than the 8-byte header"},
        {{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}, "part 1 starts past the end of the file"},
        {{8, 0, 13, 0, 18, 0, 40, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         "part 3 starts at the end of the file"},
        {{8, 0, 9, 0, 10, 0, 40, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         "part 3 ends at byte 40, past the end of the file (18 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string snd = dir_.write("bad.snd", c.bytes);
        const std::string out = dir_.file("out.tune");
        const TunecRun run = run_tunec({"--decompile", "-o", out, snd});
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, "tunec: " + snd + " is not an SND tune: " + c.why + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(testsupport::exists(out));
    }
}

// An SND tune given to compile (the arguments swapped, or the wrong one of two files) is
// one line that says what it is and how to read it, not a page of notation errors.
TEST_F(Tunec, AnSndTuneGivenToCompileIsOneLineThatPointsToDecompile) {
    const std::string tune = write_tune("part 1\nA4:16\npart 2\nC4:16\npart 3\nG2:16\n");
    const std::string snd = dir_.file("tune.snd");
    // The second run needs a real SND file, so the test stops here if the compile fails; the
    // message checked below would otherwise be about some other fault.
    ASSERT_EQ(run_tunec({tune, snd}).exit_status, 0);
    const std::string out = dir_.file("out.snd");
    const TunecRun run = run_tunec({snd, out});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "tunec: " + snd + " is an SND tune, not a tune in the notation: " +
                           "tunec --decompile " + snd + " prints it as one\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(testsupport::exists(out));
}

TEST_F(Tunec, NeverWritesOverItsOwnInputByAnyName) {
    const std::string text = "part 1\nC4\npart 2\nC4\npart 3\nC4\n";
    const std::string tune = write_tune(text);
    // The symbolic link resolves to the tune's path, but the hard link is a second, equal name for
    // the same file. Comparing paths cannot find that one; the file's identity, such as its device
    // and inode numbers, can.
    const std::string symlink_name = dir_.file("link.tune");
    const std::string hard_link_name = dir_.file("hard.tune");
    ASSERT_EQ(symlink(tune.c_str(), symlink_name.c_str()), 0);
    ASSERT_EQ(link(tune.c_str(), hard_link_name.c_str()), 0);
    for (const std::string& output : {tune, symlink_name, hard_link_name}) {
        SCOPED_TRACE(output);
        const TunecRun run = run_tunec({tune, output});
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, "tunec: will not write " + output + " over the file it reads\n");
        // A refusal that came only after opening the output for writing could already have emptied
        // the tune, so the contents are checked each time.
        EXPECT_EQ(testsupport::readText(tune), text);
    }
    const std::string snd = std::string(EXAMPLES_DIR) + "/ode_to_joy.snd";
    // A copy is used so that a failure here cannot overwrite the example that other tests read.
    const std::string copy = dir_.write("copy.snd", testsupport::readBytes(snd));
    const TunecRun run = run_tunec({"--decompile", "-o", copy, copy});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "tunec: will not write " + copy + " over the file it reads\n");
    EXPECT_EQ(testsupport::readBytes(copy), testsupport::readBytes(snd));
}

TEST_F(Tunec, AFileSizeLimitIsAnErrorAndKeepsTheOldFile) {
    std::string text = "part 1\n";
    // 20 notes of 32 ticks make 640, the length of the other two parts, so no warning about
    // unequal parts joins the expected error. The 22 records take 110 bytes by themselves, past
    // the limit of 100.
    for (int i = 0; i < 20; ++i) {
        text += "C4 ";
    }
    const std::string tune = write_tune(text + "\npart 2\nC4:640\npart 3\nC4:640\n");
    const std::string out = dir_.write("keep.snd", {1, 2, 3});
    testsupport::SpawnOptions options;
    options.file_size_limit_bytes = 100;         // the tune takes 138 bytes
    // A write past the limit raises SIGXFSZ, whose default action kills the process. To exit with
    // status 1 and this message, tunec has to get the failed write (EFBIG) instead.
    options.file_size_signal_at_default = true;  // as under a shell's ulimit -f
    const TunecRun run = run_tunec({tune, out}, options);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "tunec: cannot write " + out + ": File too large\n");
    EXPECT_EQ(testsupport::readBytes(out), (std::vector<uint8_t>{1, 2, 3}));
    // The three old bytes survive only if the new contents did not go straight into keep.snd. A
    // name that starts with .keep.snd would be what remains of a temporary file beside it; rfind
    // from position 0 tests for that prefix.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.file(""))) {
        EXPECT_NE(entry.path().filename().string().rfind(".keep.snd", 0), 0u)
            << "a temporary file is left: " << entry.path();
    }
}

TEST_F(Tunec, AnInputItCannotReadIsOneLine) {
    const std::string folder = dir_.file("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // On Linux a directory can be opened for reading and fails at the first read, whereas the
    // missing file fails at the open; both must give the same form of message. /dev/zero has no
    // end, so reading has to stop by the amount read.
    const struct {
        std::string input;
        std::string message;
    } cases[] = {
        {folder, "tunec: cannot read " + folder + ": Is a directory\n"},
        {dir_.file("missing.tune"),
         "tunec: cannot read " + dir_.file("missing.tune") + ": No such file or directory\n"},
        {"/dev/zero", "tunec: /dev/zero is longer than 4 MB, far more than any tune takes: is "
                      "it the right file?\n"},
    };
    for (const auto& c : cases) {
        for (const bool decompiling : {false, true}) {
            SCOPED_TRACE(c.input + (decompiling ? " decompiled" : " compiled"));
            const std::string out = dir_.file("out");
            const TunecRun run = run_tunec(decompiling ? Args{"--decompile", "-o", out, c.input}
                                                       : Args{c.input, out});
            EXPECT_EQ(run.exit_status, 1);
            EXPECT_EQ(run.err, c.message);
            EXPECT_FALSE(testsupport::exists(out));
        }
    }
}

TEST_F(Tunec, QuotesOnlyAShortPrintableExcerptOfAWord) {
    // The first word is 3 MB, under the 4 MB limit on input, so it gets as far as the parser and
    // is cut to 24 characters in the message. In the second, the bytes 01 and FF are not printable
    // and are shown as \x with two hex digits.
    const struct {
        std::string word;
        std::string quoted;
    } cases[] = {
        {std::string(3 * 1024 * 1024, 'X'), std::string(24, 'X') + "..."},
        {"A\x01\xff", "A\\x01\\xff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        const std::string tune = write_tune("part 1\nC4:" + c.word + "\npart 2\nC4\npart 3\nC4\n");
        const TunecRun run = run_tunec({tune, dir_.file("out.snd")});
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, "tunec: " + tune +
                               ":2: a note length needs ticks from 0 to 65535, or w h q e s with "
                               "up to two dots, not '" +
                               c.quoted + "'\n");
    }
}

TEST_F(Tunec, StandardOutputThatCannotBeWrittenIsAnError) {
    const std::string tune = write_tune("part 1\nC4\npart 2\nC4\npart 3\nC4\n");
    const std::string out = dir_.file("out.snd");
    // In the second case the tune is valid and its output could be written, yet a summary that
    // fails must leave no output file behind.
    const struct {
        const char* name;
        Args args;
    } cases[] = {
        {"the notation", {"--decompile", std::string(EXAMPLES_DIR) + "/ode_to_joy.snd"}},
        {"the summary", {"--summary", tune, out}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::SpawnOptions options;
        options.stdout_path = "/dev/full";
        const TunecRun run = run_tunec(c.args, options);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, "tunec: write error: No space left on device\n");
        EXPECT_FALSE(testsupport::exists(out));
    }
}

// A reader of the printed notation that has stalled: one Ctrl-C ends the write it blocks,
// and tunec dies of it.
TEST_F(Tunec, OneStopSignalEndsAWriteThatAStalledReaderBlocks) {
    // Far more text than the pipe, cut down to a page, holds.
    std::string text;
    for (int part = 1; part <= 3; ++part) {
        text += "part " + std::to_string(part) + "\n";
        // Even at three characters for a note and its space, 3000 notes give 9000 bytes, more than
        // twice the 4096 that the pipe is cut to.
        for (int note = 0; note < 1000; ++note)
            text += note % 2 == 0 ? "C4:3 " : "D#5:5 ";
        text += "\n";
    }
    const std::string snd = dir_.file("long.snd");
    ASSERT_EQ(run_tunec({write_tune(text), snd}).exit_status, 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
    bool blocked = false;
    testsupport::SpawnOptions options;
    // The test holds both ends open during the run and does not read. Without an open read end the
    // write would fail with a broken pipe instead of blocking.
    options.stdout_fd = pipe_fds[1];
    options.time_limit = std::chrono::seconds(10);
    options.while_running = [&](pid_t pid) {
        // Sleeping alone is not enough, as a process may also sleep before it prints anything.
        // FIONREAD gives the bytes not yet read: with some waiting and tunec asleep, it is taken
        // to be held in the write.
        blocked = testsupport::waitUntilSleeping(pid, std::chrono::seconds(5), [&] {
            int waiting = 0;
            return ioctl(pipe_fds[0], FIONREAD, &waiting) == 0 && waiting > 0;
        });
        // Sent once, and also when the wait above has timed out, so that the run can still end and
        // blocked tells what went wrong.
        kill(pid, SIGINT);
    };
    const TunecRun run = run_tunec({"--decompile", snd}, options);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    EXPECT_TRUE(blocked) << "tunec never waited on the full pipe";
    EXPECT_EQ(run.killed_by, SIGINT);
    EXPECT_EQ(run.err, "");
}

// The tunes shown in tune(5), with groff's escapes undone.
std::vector<std::string> tunes_in_the_notation_page() {
    const std::string page = testsupport::readText(MAN_DIR "/tune.5");
    std::vector<std::string> tunes;
    size_t at = 0;
    // .EX and .EE are the man macros around an example, and + 4 skips .EX with its newline. If an
    // .EE is missing, the example runs to the end of the page and the position becomes npos, from
    // where find finds nothing, so the loop ends.
    while ((at = page.find(".EX\n", at)) != std::string::npos) {
        const size_t end = page.find(".EE\n", at);
        std::string text = page.substr(at + 4, end - at - 4);
        // Each pass shortens the text by one character, so the loop ends.
        for (size_t escape; (escape = text.find("\\-")) != std::string::npos;) {
            text.replace(escape, 2, "-");
        }
        if (text.find("part 1") != std::string::npos) {
            tunes.push_back(text);
        }
        at = end;
    }
    return tunes;
}

TEST_F(Tunec, CompilesTheTunesOfTheNotationPage) {
    const std::vector<std::string> tunes = tunes_in_the_notation_page();
    // This count guards the loop below, which would pass without running a case if no tune were
    // found. A tune added to the page changes the number.
    ASSERT_EQ(tunes.size(), 2u);
    for (const std::string& text : tunes) {
        SCOPED_TRACE(text);
        const TunecRun run = run_tunec({"--equal-parts", write_tune(text), dir_.file("out.snd")});
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(Tunec, HelpAndVersionAloneGoToStandardOutputWithStatusZero) {
    struct Case {
        Args args;
        std::string out_start;
    };
    const Case cases[] = {
        {{"--help"},
         "Usage: tunec [--equal-parts] [--summary] tune.tune out.snd\n"
         "       tunec --decompile [-o out.tune] tune.snd\n\nCompiles"},
        {{"--version"}, std::string("tunec ") + kProjectVersion + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const TunecRun run = run_tunec(c.args);
        EXPECT_EQ(run.exit_status, 0);
        // rfind from position 0 tests for a prefix, so the help's wording after its first word is
        // free to change.
        EXPECT_EQ(run.out.rfind(c.out_start, 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
    // The help points to the notation's own page.
    EXPECT_NE(run_tunec({"--help"}).out.find("See tunec(1) and tune(5).\n"), std::string::npos);
}

// Text that cannot be written is an error, as for any output.
TEST_F(Tunec, HelpAndVersionThatCannotBeWrittenAreAnError) {
    testsupport::expectUnwritableHelpIsAnError(TUNEC_PATH, "tunec", dir_.file("stderr"));
}

TEST_F(Tunec, PrintsUsageForWrongArguments) {
    const Args cases[] = {{},
                          {"only-one"},
                          {"a", "b", "c"},
                          {"--bogus", "a", "b"},
                          {"--help", "a", "b"},
                          {"-h"},
                          {"--decompile"},
                          {"--decompile", "a", "b"},
                          {"--decompile", "-o"},
                          {"--decompile", "--summary", "a"},
                          {"-o", "x", "a", "b"}};
    for (const Args& args : cases) {
        std::string shown;
        for (const std::string& arg : args)
            shown += arg + " ";
        SCOPED_TRACE("tunec " + shown);
        const TunecRun run = run_tunec(args);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.err, "usage: tunec [--equal-parts] [--summary] tune.tune out.snd\n"
                           "       tunec --decompile [-o out.tune] tune.snd\n");
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
