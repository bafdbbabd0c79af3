// A descriptor on /dev/null while the guard lives, and back to what it had after; standard
// error silenced so, whoever writes to fd 2.
#include "host/stderr_silenced.h"

#include "testsupport/captured_stderr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

// One read of at most 64 bytes; end of file and an error both come back as "".
std::string readSome(int fd) {
    char bytes[64];
    const ssize_t got = read(fd, bytes, sizeof bytes);
    return got > 0 ? std::string(bytes, static_cast<size_t>(got)) : "";
}

TEST(OnDevNull, WritesGoNowhereWhileItLivesAndToTheDescriptorAfter) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    {
        const host::OnDevNull guard(ends[1], O_WRONLY);
        EXPECT_EQ(write(ends[1], "lost", 4), 4);
    }
    EXPECT_EQ(write(ends[1], "kept", 4), 4);
    // With the write end closed, a missing "kept" would show as end of file instead of blocking
    // the read.
    close(ends[1]);
    EXPECT_EQ(readSome(ends[0]), "kept");
    close(ends[0]);
}

TEST(OnDevNull, ReadsFindNothingWhileItLivesAndTheDescriptorsBytesAfter) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "waiting", 7), 7);
    // The pipe keeps its seven bytes after the writer closes, and a second read can't block.
    close(ends[1]);
    {
        // Reading /dev/null yields end of file at once and takes nothing from the pipe behind the
        // descriptor.
        const host::OnDevNull guard(ends[0], O_RDONLY);
        EXPECT_EQ(readSome(ends[0]), "") << "read the pipe, not /dev/null";
    }
    EXPECT_EQ(readSome(ends[0]), "waiting");
    close(ends[0]);
}

// Plain write() calls avoid stdio buffering, which could move text across the guard's start or
// end.
TEST(StderrSilenced, WhatIsWrittenToDescriptorTwoMeanwhileIsLost) {
    testsupport::CapturedStderr captured;
    EXPECT_EQ(write(STDERR_FILENO, "before ", 7), 7);
    {
        const host::StderrSilenced silenced;
        EXPECT_EQ(write(STDERR_FILENO, "library noise ", 14), 14);
    }
    EXPECT_EQ(write(STDERR_FILENO, "after", 5), 5);
    EXPECT_EQ(captured.text(), "before after");
}

}  // namespace
