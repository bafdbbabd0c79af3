#include "signals/suspend_words.h"

#include "testsupport/forked_child.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

using testsupport::handlerOf;

// The words said by a child, in the order said, go through this pipe.
int words_fd = -1;
void say(const char* word) {
    [[maybe_unused]] const ssize_t written = write(words_fd, word, 1);
}
void sayOne() {
    say("1");
}
void sayTwo() {
    say("2");
}

bool readable(int fd, int timeout_ms) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, timeout_ms) == 1 && (entry.revents & POLLIN) != 0;
}

// What has come through fd within a moment.
std::string saidSoFar(int fd) {
    std::string said;
    char word;
    while (readable(fd, 200) && read(fd, &word, 1) == 1)
        said += word;
    return said;
}

// A child running body, with the words' pipe, and what the test saw of it.
struct Child {
    pid_t pid = -1;
    int words = -1;  // read end

    explicit Child(const std::function<int()>& body) {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            // A group of its own, whose parent (the test) is outside it: the kernel drops
            // SIGTSTP sent to an orphaned group, as the test's own may be (under setsid).
            setpgid(0, 0);
            close(pipe_fds[0]);
            words_fd = pipe_fds[1];
            _exit(body());
        }
        close(pipe_fds[1]);
        words = pipe_fds[0];
    }
    ~Child() {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(words);
    }
    // The next change of state: stopped, continued or ended (a wait status).
    int nextState() {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, WUNTRACED), pid);
        return status;
    }
};

// Until the test ends it, with a word once it is ready.
int waitForTheEnd() {
    say("r");
    for (;;)
        pause();
}

// Ctrl-Z, and the stops a background job gets for touching the terminal (sent here by kill).
constexpr int kSuspendSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

TEST(SuspendWords, EachJobControlStopSaysThemNewestFirstThenStopsAsByTheDefaultAction) {
    for (const int signal_number : kSuspendSignals) {
        SCOPED_TRACE(strsignal(signal_number));
        Child child([] {
            const signals::SuspendWords one(sayOne);
            const signals::SuspendWords two(sayTwo);
            return waitForTheEnd();
        });
        ASSERT_GT(child.pid, 0);
        ASSERT_EQ(saidSoFar(child.words), "r");
        kill(child.pid, signal_number);
        const int stopped = child.nextState();
        ASSERT_TRUE(WIFSTOPPED(stopped)) << "status " << stopped;
        EXPECT_EQ(WSTOPSIG(stopped), signal_number) << "stopped as by the default action";
        EXPECT_EQ(saidSoFar(child.words), "21");
        kill(child.pid, SIGCONT);
        EXPECT_EQ(saidSoFar(child.words), "") << "said again once continued";
        // A second stop works as the first.
        kill(child.pid, signal_number);
        ASSERT_TRUE(WIFSTOPPED(child.nextState()));
        EXPECT_EQ(saidSoFar(child.words), "21");
        kill(child.pid, SIGCONT);
        kill(child.pid, SIGTERM);
        const int ended = child.nextState();
        EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGTERM) << "status " << ended;
    }
}

void someoneElsesHandler(int) {
    say("h");
}

// Ignored, or with someone else's handler, each stays so; when the last words go, the
// default comes back.
TEST(SuspendWords, LeavesOthersDispositionsAloneAndPutsTheDefaultBack) {
    struct Case {
        const char* name;
        void (*found)(int);
        const char* said;
    };
    const Case cases[] = {{"ignored", SIG_IGN, ""},
                          {"someone else's handler", someoneElsesHandler, "h"},
                          {"the default", SIG_DFL, "."}};
    for (const int signal_number : kSuspendSignals) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(strsignal(signal_number)) + ", " + c.name);
            Child child([&] {
                std::signal(signal_number, c.found);
                {
                    const signals::SuspendWords outer(sayOne);
                    auto inner = std::make_unique<signals::SuspendWords>(sayTwo);
                    inner.reset();
                    if (c.found == SIG_DFL)
                        say(".");  // only the outer words are said below
                    else
                        raise(signal_number);
                    if (c.found == SIG_DFL && handlerOf(signal_number) == SIG_DFL)
                        return 10;  // the outer one still holds it
                }
                return handlerOf(signal_number) == c.found ? 0 : 11;
            });
            ASSERT_GT(child.pid, 0);
            const int ended = child.nextState();
            ASSERT_TRUE(WIFEXITED(ended)) << "status " << ended;
            EXPECT_EQ(WEXITSTATUS(ended), 0);
            EXPECT_EQ(saidSoFar(child.words), c.said);
        }
    }
}

// A DeferredSuspend's owner stops when it suits it: the first stop signal only wakes it,
// and the owner stops by that signal.
TEST(DeferredSuspend, TheFirstStopWaitsForTheOwnerWhoStopsThenWithItsOwnWords) {
    for (const int signal_number : kSuspendSignals) {
        SCOPED_TRACE(strsignal(signal_number));
        Child child([&] {
            const signals::SuspendWords words(sayOne);
            signals::DeferredSuspend suspend;
            if (suspend.pending() || readable(suspend.wakeFd(), 0))
                return 10;
            raise(signal_number);
            if (!readable(suspend.wakeFd(), 1000) || !suspend.pending())
                return 11;
            say("-");  // not stopped yet
            if (!suspend.suspendNow([] { say("B"); }, [] { say("A"); }))
                return 12;
            if (suspend.pending() || readable(suspend.wakeFd(), 0) || suspend.suspendNow())
                return 13;  // acted on once, and the wake-up is used up
            return 0;
        });
        ASSERT_GT(child.pid, 0);
        const int stopped = child.nextState();
        ASSERT_TRUE(WIFSTOPPED(stopped)) << "status " << stopped;
        EXPECT_EQ(WSTOPSIG(stopped), signal_number);
        EXPECT_EQ(saidSoFar(child.words), "-B1");
        kill(child.pid, SIGCONT);
        const int ended = child.nextState();
        ASSERT_TRUE(WIFEXITED(ended)) << "status " << ended;
        EXPECT_EQ(WEXITSTATUS(ended), 0);
        EXPECT_EQ(saidSoFar(child.words), "A");
    }
}

// A second stop signal before the owner acts stops at once, by that signal; the first is
// then used up with it.
TEST(DeferredSuspend, ASecondStopSignalStopsAtOnce) {
    struct Case {
        int first, second;
    };
    for (const Case c : {Case{SIGTSTP, SIGTSTP}, Case{SIGTSTP, SIGTTOU}, Case{SIGTTIN, SIGTSTP}}) {
        SCOPED_TRACE(std::string(strsignal(c.first)) + ", then " + strsignal(c.second));
        Child child([&] {
            const signals::SuspendWords words(sayOne);
            signals::DeferredSuspend suspend;
            raise(c.first);
            raise(c.second);  // stops here
            say("-");
            if (suspend.pending() || readable(suspend.wakeFd(), 0) || suspend.suspendNow())
                return 10;
            return 0;
        });
        ASSERT_GT(child.pid, 0);
        const int stopped = child.nextState();
        ASSERT_TRUE(WIFSTOPPED(stopped)) << "status " << stopped;
        EXPECT_EQ(WSTOPSIG(stopped), c.second);
        EXPECT_EQ(saidSoFar(child.words), "1");
        kill(child.pid, SIGCONT);
        const int ended = child.nextState();
        ASSERT_TRUE(WIFEXITED(ended)) << "status " << ended;
        EXPECT_EQ(WEXITSTATUS(ended), 0);
        EXPECT_EQ(saidSoFar(child.words), "-");
    }
}

}  // namespace
