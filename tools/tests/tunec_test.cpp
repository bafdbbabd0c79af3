// The built tunec program: its messages, exit statuses and files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"
#include "version.h"

namespace {

namespace fs = std::filesystem;

struct TunecRun {
    int exit_status;
    std::string output;  // standard output and standard error together
};

TunecRun run_tunec(const std::string& args) {
    const std::string command = std::string(TUNEC_PATH) + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return {-1, ""};
    }
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class Tunec : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "tunec-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write_tune(const std::string& text) const {
        const std::string path = (dir_ / "tune.txt").string();
        std::ofstream(path) << text;
        return path;
    }

    fs::path dir_;
};

TEST_F(Tunec, CompilesATuneAndSummarisesItsParts) {
    const std::string tune = write_tune("part 1\nA4:16 r:8\npart 2\nC4:24\npart 3\nG2:24\n");
    const std::string out = (dir_ / "out.snd").string();
    const TunecRun run = run_tunec("--equal-parts --summary " + tune + " " + out);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, "part 1: 2 notes, 24 ticks, 0.432 s\n"
                          "part 2: 1 notes, 24 ticks, 0.432 s\n"
                          "part 3: 1 notes, 24 ticks, 0.432 s\n");
    EXPECT_EQ(fs::file_size(out), 8u + 4 * 5u + 3 * 5u);
}

TEST_F(Tunec, ReportsFaultsWithFileAndLineAndWritesNothing) {
    const std::string out = (dir_ / "out.snd").string();
    const struct {
        std::string text;
        std::string args;
        std::string message;  // after "tunec: <file>"
    } cases[] = {
        {"part 1\nC4\npart 2\nC4\npart 3\n\nE2\n", "", ":7: E2 is out of range: its divisor "
                                                       "would be 1205, outside 16..1023 (G2 to G8)"},
        {"part 1\nC4\npart 2\nC4\npart 3\nC4:31\n", "--equal-parts",
         ": parts differ in length: 32, 32 and 31 ticks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string tune = write_tune(c.text);
        const TunecRun run = run_tunec(c.args + " " + tune + " " + out);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.output, "tunec: " + tune + c.message + "\n");
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(Tunec, ReportsAFullDeviceAndLeavesItInPlace) {
    const std::string tune = write_tune("part 1\nC4\npart 2\nC4\npart 3\nC4\n");
    const TunecRun run = run_tunec(tune + " /dev/full");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, "tunec: cannot write /dev/full: No space left on device\n");
    EXPECT_TRUE(fs::exists("/dev/full"));
}

TEST_F(Tunec, HelpAndVersionAloneGoToStandardOutputWithStatusZero) {
    struct Case {
        std::vector<std::string> args;
        std::string out_start;
    };
    const Case cases[] = {
        {{"--help"}, "Usage: tunec [--equal-parts] [--summary] tune.tune out.snd\n\nCompiles"},
        {{"--version"}, std::string("tunec ") + kProjectVersion + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        testsupport::SpawnOptions options;
        options.stdout_path = (dir_ / "stdout").string();
        options.stderr_path = (dir_ / "stderr").string();
        const testsupport::SpawnOutcome run =
            testsupport::spawnAndWait(TUNEC_PATH, c.args, options);
        const std::string out = testsupport::readText(options.stdout_path);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(out.rfind(c.out_start, 0), 0u) << out;
        EXPECT_EQ(testsupport::readText(options.stderr_path), "");
    }
}

TEST_F(Tunec, PrintsUsageForWrongArguments) {
    for (const char* args : {"", "only-one", "a b c", "--bogus a b", "--help a b", "-h"}) {
        SCOPED_TRACE(args);
        const TunecRun run = run_tunec(args);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.output, "usage: tunec [--equal-parts] [--summary] tune.tune out.snd\n");
    }
}

}  // namespace
