#include "signals/stop_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

namespace {

// Runs body in a child process and returns its wait status; the body's return value is
// the child's exit status.
int inChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return status;
}

bool readable(int fd, int timeout_ms) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, timeout_ms) == 1 && (entry.revents & POLLIN) != 0;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

TEST(StopSignals, TheFirstSignalIsNotedAndWakesThePoller) {
    for (int signal_number : kStopSignals) {
        const int status = inChild([&] {
            signals::StopSignals stop;
            if (stop.stoppingSignal() != 0 || readable(stop.wakeFd(), 0))
                return 10;
            raise(signal_number);
            if (stop.stoppingSignal() != signal_number)
                return 11;
            return readable(stop.wakeFd(), 1000) ? 0 : 12;
        });
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << signal_number;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "signal " << signal_number;
    }
}

int last_words_fd = -1;
void sayLastWords() {
    [[maybe_unused]] const ssize_t written = write(last_words_fd, "bye", 3);
}

TEST(StopSignals, ASecondSignalSaysTheLastWordsAndDiesOfIt) {
    int words[2];
    ASSERT_EQ(pipe(words), 0);
    const int status = inChild([&] {
        last_words_fd = words[1];
        const signals::LastWords last_words(sayLastWords);
        signals::StopSignals stop;
        raise(SIGTERM);
        raise(SIGINT);
        return 20;  // not reached
    });
    close(words[1]);
    char said[4] = {};
    EXPECT_EQ(read(words[0], said, 3), 3);
    close(words[0]);
    EXPECT_STREQ(said, "bye");
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
}

// A write that may wait for ever on a stalled reader: the first signal ends it.
TEST(StopSignals, TheFirstSignalDuringABlockingWriteSaysTheLastWordsAndDiesOfIt) {
    int words[2];
    ASSERT_EQ(pipe(words), 0);
    const int status = inChild([&] {
        last_words_fd = words[1];
        const signals::LastWords last_words(sayLastWords);
        signals::StopSignals stop(signals::StopSignals::Waking::None);
        if (stop.wakeFd() != -1)
            return 21;
        {
            const signals::BlockingWrite blocking;
            raise(SIGTERM);
        }
        return 22;  // not reached
    });
    close(words[1]);
    char said[4] = {};
    EXPECT_EQ(read(words[0], said, 3), 3);
    close(words[0]);
    EXPECT_STREQ(said, "bye");
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(StopSignals, ASignalIgnoredAtStartStaysIgnored) {
    const int status = inChild([] {
        std::signal(SIGHUP, SIG_IGN);
        {
            signals::StopSignals stop;
            raise(SIGHUP);
            if (stop.stoppingSignal() != 0)
                return 30;
        }
        struct sigaction after {};
        sigaction(SIGHUP, nullptr, &after);
        return after.sa_handler == SIG_IGN ? 0 : 31;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StopSignals, TheDestructorPutsThePreviousHandlersBackAndInstancesNest) {
    const int status = inChild([] {
        signals::StopSignals outer;
        {
            signals::StopSignals inner;
            raise(SIGTERM);
            if (inner.stoppingSignal() != SIGTERM || outer.stoppingSignal() != 0)
                return 40;
        }
        raise(SIGINT);  // back to the outer one, which has seen nothing yet
        if (outer.stoppingSignal() != SIGINT)
            return 41;
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const int restored = inChild([] {
        { signals::StopSignals stop; }
        raise(SIGTERM);  // the default action again
        return 42;
    });
    ASSERT_TRUE(WIFSIGNALED(restored));
    EXPECT_EQ(WTERMSIG(restored), SIGTERM);
}

TEST(StopSignals, DieBySignalEndsTheProcessByThatSignalEvenFromInsideAHandler) {
    const int status = inChild([] {
        signals::StopSignals stop;
        raise(SIGINT);
        if (stop.stoppingSignal() != SIGINT)
            return 50;
        signals::dieBySignal(stop.stoppingSignal());
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
}

}  // namespace
