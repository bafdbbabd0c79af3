#include "testsupport/spawned_program.h"

#include "testsupport/temp_dir.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>

namespace testsupport {
namespace {

SpawnOptions optionsIn(const TempDir& dir) {
    SpawnOptions options;
    options.stdout_path = dir.file("stdout");
    options.stderr_path = dir.file("stderr");
    return options;
}

TEST(SpawnAndWait, GivesTheExitStatusOrTheSignal) {
    const TempDir dir("spawned_program");
    SpawnOptions options = optionsIn(dir);
    EXPECT_EQ(spawnAndWait("/bin/sh", {"-c", "exit 3"}, options).exit_status, 3);
    EXPECT_EQ(spawnAndWait("/bin/sh", {"-c", "kill -TERM $$"}, options).exit_status, 128 + SIGTERM);
    options.stdin_path = dir.write("input", {'h', 'i'});
    EXPECT_EQ(spawnAndWait("/bin/sh", {"-c", "cat"}, options).exit_status, 0);
    EXPECT_EQ(readText(options.stdout_path), "hi");
}

// With SIGCHLD ignored the child is reaped by the system and waitpid fails: that must not
// read as a clean exit.
TEST(SpawnAndWait, AFailedWaitIsAFailureNotStatusZero) {
    const TempDir dir("spawned_program");
    const SpawnOptions options = optionsIn(dir);
    struct sigaction ignore_children {};
    struct sigaction previous {};
    ignore_children.sa_handler = SIG_IGN;
    sigemptyset(&ignore_children.sa_mask);
    sigaction(SIGCHLD, &ignore_children, &previous);
    SpawnOutcome outcome;
    EXPECT_NONFATAL_FAILURE(outcome = spawnAndWait("/bin/false", {}, options), "cannot wait for");
    sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(outcome.exit_status, -1);
}

}  // namespace
}  // namespace testsupport
