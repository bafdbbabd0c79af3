// The built tunec program: its messages, exit statuses and files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"
#include "version.h"

namespace {

using Args = std::vector<std::string>;

struct TunecRun {
    int exit_status;
    std::string out;  // standard output
    std::string err;  // standard error
};

class Tunec : public testing::Test {
protected:
    TunecRun run_tunec(const Args& args) const {
        testsupport::SpawnOptions options;
        options.stdout_path = dir_.file("stdout");
        options.stderr_path = dir_.file("stderr");
        const testsupport::SpawnOutcome run = testsupport::spawnAndWait(TUNEC_PATH, args, options);
        return {run.exit_status, testsupport::readText(options.stdout_path),
                testsupport::readText(options.stderr_path)};
    }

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
    EXPECT_EQ(run.out, "part 1: 2 notes, 24 ticks, 0.432 s\n"
                       "part 2: 1 note, 24 ticks, 0.432 s\n"
                       "part 3: 1 note, 24 ticks, 0.432 s\n");
    EXPECT_EQ(run.err, "");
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

TEST_F(Tunec, ReportsAFullDeviceAndLeavesItInPlace) {
    const std::string tune = write_tune("part 1\nC4\npart 2\nC4\npart 3\nC4\n");
    const TunecRun run = run_tunec({tune, "/dev/full"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "tunec: cannot write /dev/full: No space left on device\n");
    EXPECT_EQ(run.out, "");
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
        const TunecRun back = run_tunec({"--equal-parts", notation, compiled});
        EXPECT_EQ(back.exit_status, 0);
        EXPECT_EQ(back.err, "");
        EXPECT_EQ(testsupport::readBytes(compiled), testsupport::readBytes(snd));
    }
}

TEST_F(Tunec, RefusesAFileThatIsNoTuneInOneLine) {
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
        EXPECT_EQ(run.out.rfind(c.out_start, 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
}

// Text that cannot be written is an error, as for any output.
TEST_F(Tunec, HelpAndVersionThatCannotBeWrittenAreAnError) {
    for (const char* option : {"--help", "--version"}) {
        for (const bool closed : {false, true}) {
            SCOPED_TRACE(std::string(option) +
                         (closed ? " with standard output closed" : " into /dev/full"));
            testsupport::SpawnOptions options;
            options.stdout_closed = closed;
            options.stdout_path = "/dev/full";
            options.stderr_path = dir_.file("stderr");
            const testsupport::SpawnOutcome run =
                testsupport::spawnAndWait(TUNEC_PATH, {option}, options);
            EXPECT_EQ(run.exit_status, 1);
            EXPECT_EQ(testsupport::readText(options.stderr_path),
                      std::string("tunec: write error: ") +
                          (closed ? "Bad file descriptor\n" : "No space left on device\n"));
        }
    }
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
