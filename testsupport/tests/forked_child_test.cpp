// inChild and endingOfChild: the child's exit status or the signal it died of, every byte it
// wrote to the test however it ended, and no core file from a child that crashes; handlerOf.
#include "testsupport/forked_child.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace testsupport {
namespace {

TEST(InChild, ReturnsTheChildsWaitStatusAndLeavesTheTestAsItWas) {
    int in_the_test = 1;
    const int status = inChild([&] {
        in_the_test = 2;
        return 7;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(in_the_test, 1) << "the body ran in the test's own process";

    const int killed = inChild([] {
        raise(SIGUSR1);
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(killed)) << "status " << killed;
    EXPECT_EQ(WTERMSIG(killed), SIGUSR1);
}

// Even where the test itself may write core files.
TEST(InChild, TheChildWritesNoCoreFile) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &before), 0);
    if (before.rlim_max == 0)
        GTEST_SKIP() << "no process here may write a core file";
    rlimit allowed = before;
    allowed.rlim_cur = before.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &allowed), 0);
    const int status = inChild([] {
        rlimit core{};
        return getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 ? 0 : 1;
    });
    setrlimit(RLIMIT_CORE, &before);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "core files allowed";
}

int words_fd = -1;
void sayGoodbye(int) {
    [[maybe_unused]] const ssize_t written = write(words_fd, " goodbye", 8);
    signal(SIGTERM, SIG_DFL);
    raise(SIGTERM);
}

TEST(EndingOfChild, ReadsAllTheChildWroteHoweverItEnded) {
    const ChildEnding exited = endingOfChild([](int fd) {
        alarm(10);  // stuck on a full pipe, the child dies of it and the test fails, not hangs
        const std::string many(100000, 'x');  // more than a pipe holds at once
        return write(fd, many.data(), many.size()) == static_cast<ssize_t>(many.size()) ? 3 : 4;
    });
    EXPECT_EQ(exited.said.size(), 100000u);
    EXPECT_EQ(exited.said.find_first_not_of('x'), std::string::npos);
    ASSERT_TRUE(WIFEXITED(exited.status)) << "status " << exited.status;
    EXPECT_EQ(WEXITSTATUS(exited.status), 3);

    const ChildEnding killed = endingOfChild([](int fd) {
        words_fd = fd;
        signal(SIGTERM, sayGoodbye);
        [[maybe_unused]] const ssize_t written = write(fd, "hello", 5);
        raise(SIGTERM);
        return 0;
    });
    EXPECT_EQ(killed.said, "hello goodbye");
    ASSERT_TRUE(WIFSIGNALED(killed.status)) << "status " << killed.status;
    EXPECT_EQ(WTERMSIG(killed.status), SIGTERM);
}

// What a child sets up, as a test's body does before it looks: the default, ignored, or a
// handler of its own.
TEST(HandlerOf, TellsTheSignalsHandlerNow) {
    const int status = inChild([] {
        if (handlerOf(SIGUSR1) != SIG_DFL)
            return 1;
        signal(SIGUSR1, SIG_IGN);
        if (handlerOf(SIGUSR1) != SIG_IGN)
            return 2;
        signal(SIGUSR1, sayGoodbye);
        return handlerOf(SIGUSR1) == sayGoodbye ? 0 : 3;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace testsupport
