#include "signals/suspend_words.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace signals {

namespace {

ActionSlots actions;

// Whether a SIGTSTP waits for a DeferredSuspend's owner: no owner, none waiting, one
// waiting, the owner stopping now.
enum Deferral : int { kNoOwner, kIdle, kPending, kSuspending };
std::atomic<int> deferral{kNoOwner};
std::atomic<int> wake_write_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read by the handler");

// Kept by the thread that makes and destroys the users; the handler reads only ours.
int users = 0;
bool taken = false;
struct sigaction previous {};
struct sigaction ours {};

void drainWake(int fd) {
    char sink[64];
    while (fd >= 0 && read(fd, sink, sizeof sink) > 0) {
    }
}

// Stops the process as SIGTSTP's default action does, with SIGTSTP unblocked in this
// thread; returns once continued. Async-signal-safe.
void stopByDefault() {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(SIGTSTP, &default_action, nullptr);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(SIGTSTP);  // stopped here until SIGCONT
    sigaction(SIGTSTP, &ours, nullptr);
}

std::atomic<int> wake_read_fd_for_handler{-1};

extern "C" void onSuspendSignal(int) {
    const int saved_errno = errno;
    int state = kIdle;
    if (deferral.compare_exchange_strong(state, kPending)) {
        const char wake = 1;
        [[maybe_unused]] const ssize_t written = write(wake_write_fd.load(), &wake, 1);
        errno = saved_errno;
        return;
    }
    if (state == kSuspending) {  // the owner is about to stop anyway
        errno = saved_errno;
        return;
    }
    actions.runAll();
    stopByDefault();
    // A stop the owner had not acted on yet has been made here.
    state = kPending;
    if (deferral.compare_exchange_strong(state, kIdle))
        drainWake(wake_read_fd_for_handler.load());
    errno = saved_errno;
}

void takeSignal() {
    if (users++ > 0)
        return;
    struct sigaction current {};
    taken = false;
    if (sigaction(SIGTSTP, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
        current.sa_handler != SIG_DFL)
        return;
    previous = current;
    ours = {};
    ours.sa_handler = onSuspendSignal;
    sigfillset(&ours.sa_mask);  // nothing else runs while the words are said
    ours.sa_flags = SA_RESTART;
    taken = sigaction(SIGTSTP, &ours, nullptr) == 0;
}

// A handler someone set after ours stays.
void giveSignalBack() {
    if (--users > 0 || !taken)
        return;
    struct sigaction current {};
    if (sigaction(SIGTSTP, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == onSuspendSignal)
        sigaction(SIGTSTP, &previous, nullptr);
    taken = false;
}

}  // namespace

SuspendWords::SuspendWords(Action action) : action_(actions, action) {
    takeSignal();
}

SuspendWords::~SuspendWords() {
    giveSignalBack();
}

DeferredSuspend::DeferredSuspend() {
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
        wake_read_fd_ = wake[0];
        wake_write_fd.store(wake[1]);
    }
    wake_read_fd_for_handler.store(wake_read_fd_);
    deferral.store(kIdle);
    takeSignal();
}

DeferredSuspend::~DeferredSuspend() {
    giveSignalBack();
    deferral.store(kNoOwner);
    const int write_fd = wake_write_fd.exchange(-1);
    wake_read_fd_for_handler.store(-1);
    if (wake_read_fd_ >= 0) {
        close(wake_read_fd_);
        close(write_fd);
    }
}

bool DeferredSuspend::pending() const {
    return deferral.load() == kPending;
}

bool DeferredSuspend::suspendNow(const std::function<void()>& before,
                                 const std::function<void()>& after) {
    int state = kPending;
    if (!deferral.compare_exchange_strong(state, kSuspending))
        return false;
    drainWake(wake_read_fd_);
    if (before)
        before();
    // No handler on this thread comes between the words and the stop.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
    actions.runAll();
    stopByDefault();
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    deferral.store(kIdle);
    if (after)
        after();
    return true;
}

}  // namespace signals
