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
                       "part 2: 1 notes, 24 ticks, 0.432 s\n"
                       "part 3: 1 notes, 24 ticks, 0.432 s\n");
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
         ": parts differ in length: 32, 32 and 31 ticks"},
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

TEST_F(Tunec, HelpAndVersionAloneGoToStandardOutputWithStatusZero) {
    struct Case {
        Args args;
        std::string out_start;
    };
    const Case cases[] = {
        {{"--help"}, "Usage: tunec [--equal-parts] [--summary] tune.tune out.snd\n\nCompiles"},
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

TEST_F(Tunec, PrintsUsageForWrongArguments) {
    const Args cases[] = {
        {}, {"only-one"}, {"a", "b", "c"}, {"--bogus", "a", "b"}, {"--help", "a", "b"}, {"-h"}};
    for (const Args& args : cases) {
        std::string shown;
        for (const std::string& arg : args)
            shown += arg + " ";
        SCOPED_TRACE("tunec " + shown);
        const TunecRun run = run_tunec(args);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.err, "usage: tunec [--equal-parts] [--summary] tune.tune out.snd\n");
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
