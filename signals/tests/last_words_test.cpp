/*
 * Checks what a process says and how it ends when signals meet living LastWords objects. Each
 * scenario runs in a forked child, since most of them kill the process; the child's actions write
 * digits to a descriptor, and the test compares the collected text and the wait status. The last
 * scenario ends by exit code instead, where each code names the check that failed.
 */
#include "signals/last_words.h"

#include "testsupport/forked_child.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

int words_fd = -1;
void sayFirst() {
    [[maybe_unused]] const ssize_t written = write(words_fd, "1", 1);
}
void saySecond() {
    [[maybe_unused]] const ssize_t written = write(words_fd, "2", 1);
}

using Ending = testsupport::ChildEnding;
using testsupport::handlerOf;

// body run in a child whose sayFirst and saySecond write to the test.
Ending endingOf(const std::function<void()>& body) {
    // The descriptor must be stored before body runs, because the actions take no argument and
    // find it only in words_fd. A body that returns gives exit status 0, which the tests expecting
    // a death by signal then reject.
    return testsupport::endingOfChild([&](int fd) {
        words_fd = fd;
        body();
        return 0;
    });
}

TEST(LastWords, EverySignalThatEndsTheProcessSaysThemAllOnceThenKills) {
    // Not constexpr, because SIGRTMIN is a run-time call in glibc.
    const int cases[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                         SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPIPE, SIGIO,   SIGRTMIN + 3};
    for (const int signal_number : cases) {
        SCOPED_TRACE(strsignal(signal_number));
        const Ending ending = endingOf([&] {
            const signals::LastWords first(sayFirst);
            const signals::LastWords second(saySecond);
            raise(signal_number);
        });
        ASSERT_TRUE(WIFSIGNALED(ending.status)) << "status " << ending.status;
        EXPECT_EQ(WTERMSIG(ending.status), signal_number);
        // Two characters with both digits among them means each action ran exactly once; the order
        // is left open.
        EXPECT_EQ(ending.said.size(), 2u) << ending.said;
        EXPECT_NE(ending.said.find('1'), std::string::npos);
        EXPECT_NE(ending.said.find('2'), std::string::npos);
    }
}

TEST(LastWords, ACrashSaysThemAndStillEndsAsACrash) {
    const Ending ending = endingOf([] {
        const signals::LastWords words(sayFirst);
        std::abort();
    });
    ASSERT_TRUE(WIFSIGNALED(ending.status)) << "status " << ending.status;
    // The words must not swallow the crash: the parent still has to see SIGABRT.
    EXPECT_EQ(WTERMSIG(ending.status), SIGABRT);
    EXPECT_EQ(ending.said, "1");
}

TEST(LastWords, DieBySignalSaysThem) {
    const Ending ending = endingOf([] {
        const signals::LastWords words(sayFirst);
        signals::dieBySignal(SIGTERM);
    });
    ASSERT_TRUE(WIFSIGNALED(ending.status));
    EXPECT_EQ(WTERMSIG(ending.status), SIGTERM);
    EXPECT_EQ(ending.said, "1");
}

void someoneElsesHandler(int) {}

// An ignored signal stays ignored, someone else's handler stays, and the defaults come back
// when the last LastWords goes; what goes says nothing.
TEST(LastWords, LeavesOthersDispositionsAloneAndPutsTheDefaultsBack) {
    const Ending ending = endingOf([] {
        std::signal(SIGUSR2, SIG_IGN);
        std::signal(SIGALRM, someoneElsesHandler);
        {
            const signals::LastWords outer(saySecond);
            {
                const signals::LastWords words(sayFirst);
                if (handlerOf(SIGUSR1) == SIG_DFL)
                    _exit(10);
                // Neither may end the child or make it speak: the first is ignored and the second
                // has a handler of its own, both set before the first LastWords was made.
                raise(SIGUSR2);
                raise(SIGALRM);
            }
            if (handlerOf(SIGUSR1) == SIG_DFL)
                _exit(11);  // the outer one still holds it
        }
        if (handlerOf(SIGUSR1) != SIG_DFL || handlerOf(SIGUSR2) != SIG_IGN ||
            handlerOf(SIGALRM) != someoneElsesHandler)
            _exit(12);
        _exit(0);
    });
    ASSERT_TRUE(WIFEXITED(ending.status)) << "status " << ending.status;
    EXPECT_EQ(WEXITSTATUS(ending.status), 0);
    EXPECT_EQ(ending.said, "");
}

}  // namespace
