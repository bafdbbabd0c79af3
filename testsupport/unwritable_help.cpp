/*
 * Runs a program's --help and --version with a standard output that cannot take the text, and
 * checks the exit status and the exact line left on standard error.
 */
#include "testsupport/unwritable_help.h"

#include <gtest/gtest.h>

#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"

namespace testsupport {

void expectUnwritableHelpIsAnError(const std::string& program, const std::string& name,
                                   const std::string& stderr_path) {
    for (const char* option : {"--help", "--version"}) {
        for (const bool closed : {false, true}) {
            SCOPED_TRACE(std::string(option) +
                         (closed ? " with standard output closed" : " into /dev/full"));
            SpawnOptions options;
            options.stdout_closed = closed;
            options.stdout_path = "/dev/full";
            options.stderr_path = stderr_path;
            const SpawnOutcome run = spawnAndWait(program, {option}, options);
            EXPECT_EQ(run.exit_status, 1);
            // A closed descriptor fails with EBADF and /dev/full with ENOSPC; the reasons are the
            // C library's texts for these two.
            EXPECT_EQ(readText(stderr_path),
                      name + ": write error: " +
                          (closed ? "Bad file descriptor\n" : "No space left on device\n"));
        }
    }
}

}  // namespace testsupport
