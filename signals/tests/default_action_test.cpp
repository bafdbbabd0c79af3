#include "signals/default_action.h"

#include "testsupport/forked_child.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>

namespace {

extern "C" void doNothing(int) {}

// A signal caught by a handler, then put back to its default and raised: the process ends,
// or for a stop signal stops, by it.
TEST(SetDefaultAction, TheSignalRaisedAfterwardsDoesWhatItsDefaultDoes) {
    for (const int signal_number : {SIGTERM, SIGUSR1, SIGINT}) {
        SCOPED_TRACE(strsignal(signal_number));
        const int status = testsupport::inChild([&] {
            std::signal(signal_number, doNothing);
            raise(signal_number);  // caught: the child lives on
            signals::setDefaultAction(signal_number);
            raise(signal_number);
            return 0;
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
            << "wait status " << status;
    }
}

TEST(UnblockInThisThread, LetsOnlyThatSignalThrough) {
    const int status = testsupport::inChild([] {
        sigset_t both;
        sigemptyset(&both);
        sigaddset(&both, SIGUSR1);
        sigaddset(&both, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &both, nullptr);
        signals::unblockInThisThread(SIGUSR1);
        sigset_t now;
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        return sigismember(&now, SIGUSR1) == 0 && sigismember(&now, SIGUSR2) == 1 ? 0 : 1;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

}  // namespace
