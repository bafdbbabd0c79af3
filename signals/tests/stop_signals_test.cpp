/*
 * Checks the life of a stop signal: noted first, deadly the second time or during a BlockingWrite,
 * and handed back when a StopSignals goes. Every scenario runs in a forked child that raises
 * signals at itself, and the parent reads the wait status. A child that lives on returns a
 * distinct non-zero code for each failed check, while an expected death shows as the signal's
 * number.
 */
#include "signals/stop_signals.h"

#include "testsupport/forked_child.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

namespace {

using testsupport::inChild;

// A timeout of 0 only looks and returns at once, which suits checking that nothing has come yet.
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
            // raise() returns after the handler has run in this thread, so the wake-up byte is
            // already in the pipe; the second is only an upper limit.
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

// body run in a child under last words that say "bye" to the test.
testsupport::ChildEnding endingUnderLastWords(const std::function<int()>& body) {
    return testsupport::endingOfChild([&](int words_fd) {
        last_words_fd = words_fd;
        // Made before body runs, so it outlives the StopSignals made inside and is still held when
        // the signal kills the child.
        const signals::LastWords last_words(sayLastWords);
        return body();
    });
}

TEST(StopSignals, ASecondSignalSaysTheLastWordsAndDiesOfIt) {
    const testsupport::ChildEnding ending = endingUnderLastWords([] {
        signals::StopSignals stop;
        // Two different signals, so the wait status shows which one killed: SIGTERM is only noted,
        // and the child must die of SIGINT.
        raise(SIGTERM);
        raise(SIGINT);
        return 20;  // not reached
    });
    EXPECT_EQ(ending.said, "bye");
    ASSERT_TRUE(WIFSIGNALED(ending.status)) << "status " << ending.status;
    EXPECT_EQ(WTERMSIG(ending.status), SIGINT);
}

// A write that may wait for ever on a stalled reader: the first signal ends it.
TEST(StopSignals, TheFirstSignalDuringABlockingWriteSaysTheLastWordsAndDiesOfIt) {
    const testsupport::ChildEnding ending = endingUnderLastWords([] {
        signals::StopSignals stop(signals::StopSignals::Waking::None);
        if (stop.wakeFd() != -1)
            return 21;
        {
            // No write takes place; the object's existence alone raises the count that makes the
            // first signal deadly.
            const signals::BlockingWrite blocking;
            raise(SIGTERM);
        }
        return 22;  // not reached
    });
    EXPECT_EQ(ending.said, "bye");
    ASSERT_TRUE(WIFSIGNALED(ending.status)) << "status " << ending.status;
    EXPECT_EQ(WTERMSIG(ending.status), SIGTERM);
}

TEST(StopSignals, ASignalIgnoredAtStartStaysIgnored) {
    const int status = inChild([] {
        std::signal(SIGHUP, SIG_IGN);
        {
            signals::StopSignals stop;
            // Had the handler been installed over SIG_IGN, this would be noted and give 30; had
            // the default come back, the child would die.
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
            // Only the inner instance notes this one. Had the outer noted SIGTERM too, the SIGINT
            // below would count as its second signal and kill the child.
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

    // A second child, because success here means death: with the default action back, SIGTERM ends
    // it before 42 is returned.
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
        // Only noted, so the child survives to end itself by the same signal while stop still
        // holds the handlers.
        raise(SIGINT);
        if (stop.stoppingSignal() != SIGINT)
            return 50;
        signals::dieBySignal(stop.stoppingSignal());
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
}

}  // namespace
