// Where spawnAndWait sends a program's standard output, and the file-size limit it sets.
#include "testsupport/spawned_program.h"

#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

using testsupport::SpawnOptions;
using testsupport::SpawnOutcome;

// Runs a shell command line with standard error in the folder.
SpawnOutcome runShell(const std::string& command, SpawnOptions options,
                      const testsupport::TempDir& dir) {
    options.stderr_path = dir.file("stderr");
    return testsupport::spawnAndWait("/bin/sh", {"-c", command}, options);
}

TEST(SpawnedProgram, StandardOutputGoesToTheFileByDefault) {
    testsupport::TempDir dir("spawned");
    SpawnOptions options;
    options.stdout_path = dir.file("stdout");
    const SpawnOutcome run = runShell("echo out; echo err >&2; exit 3", options, dir);
    EXPECT_EQ(run.exit_status, 3);
    EXPECT_EQ(testsupport::readText(options.stdout_path), "out\n");
    EXPECT_EQ(testsupport::readText(dir.file("stderr")), "err\n");
    EXPECT_EQ(run.captured_stdout, "");
}

TEST(SpawnedProgram, CapturedStandardOutputIsAPipeReadWhileItRuns) {
    testsupport::TempDir dir("spawned");
    SpawnOptions options;
    options.capture_stdout = true;
    // More than a pipe holds, so that the program finishes only if the pipe is read meanwhile.
    const SpawnOutcome run =
        runShell("if [ -p /dev/stdout ]; then echo pipe; fi; head -c 300000 /dev/zero | tr '\\0' x",
                 options, dir);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.captured_stdout, "pipe\n" + std::string(300000, 'x'));
}

TEST(SpawnedProgram, StandardOutputCanBeADescriptorTheTestHolds) {
    testsupport::TempDir dir("spawned");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    SpawnOptions options;
    options.stdout_fd = ends[1];
    const SpawnOutcome run = runShell("echo through", options, dir);
    close(ends[1]);
    EXPECT_EQ(run.exit_status, 0);
    char buffer[16] = {};
    EXPECT_EQ(read(ends[0], buffer, sizeof buffer), 8);
    EXPECT_EQ(std::string(buffer), "through\n");
    close(ends[0]);
}

TEST(SpawnedProgram, AWritePastTheFileSizeLimitFailsInsteadOfKillingTheProgram) {
    testsupport::TempDir dir("spawned");
    SpawnOptions options;
    options.capture_stdout = true;
    options.file_size_limit_bytes = 20;
    const SpawnOutcome run =
        runShell("head -c 100 /dev/zero > '" + dir.file("big") + "'; echo $?", options, dir);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.captured_stdout, "1\n") << "head did not see its write fail";
    EXPECT_EQ(testsupport::readBytes(dir.file("big")).size(), 20u);
}

TEST(SpawnedProgram, TheLimitIsTheProgramsAlone) {
    testsupport::TempDir dir("spawned");
    SpawnOptions options;
    options.stdout_path = dir.file("stdout");
    options.file_size_limit_bytes = 20;
    runShell("true", options, dir);
    // This process and programs started after are not limited.
    const std::string big(100, 'x');
    EXPECT_EQ(testsupport::readBytes(dir.write("big", {big.begin(), big.end()})).size(), 100u);
    options.file_size_limit_bytes = -1;
    runShell("head -c 100 /dev/zero", options, dir);
    EXPECT_EQ(testsupport::readBytes(options.stdout_path).size(), 100u);
}

}  // namespace
