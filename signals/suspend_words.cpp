#include "signals/suspend_words.h"

#include "signals/default_action.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace signals {

namespace {

ActionSlots actions;

// Ctrl-Z, and the stops the kernel sends a background job that reads from the terminal or
// changes its settings: each stops the process by default, and each may be caught.
constexpr int kSuspendSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int kSuspendSignalCount = sizeof kSuspendSignals / sizeof kSuspendSignals[0];

// Whether a suspend signal waits for a DeferredSuspend's owner: no owner, none waiting, one
// waiting, the owner stopping now.
enum Deferral : int { kNoOwner, kIdle, kPending, kSuspending };
std::atomic<int> deferral{kNoOwner};
std::atomic<int> deferred_signal{SIGTSTP};  // the one waiting, or the last that came
std::atomic<int> wake_write_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read by the handler");

// Kept by the thread that makes and destroys the users; the handler reads only ours.
int users = 0;
bool taken[kSuspendSignalCount] = {};
struct sigaction previous[kSuspendSignalCount] {};
struct sigaction ours {};

void drainWake(int fd) {
    char sink[64];
    while (fd >= 0 && read(fd, sink, sizeof sink) > 0) {
    }
}

// Stops the process as the signal's default action does, with the signal unblocked in this
// thread, so that the parent sees it stopped by that signal; returns once continued.
// Async-signal-safe.
void stopByDefault(int signal_number) {
    setDefaultAction(signal_number);
    unblockInThisThread(signal_number);
    raise(signal_number);  // stopped here until SIGCONT
    sigaction(signal_number, &ours, nullptr);
}

std::atomic<int> wake_read_fd_for_handler{-1};

extern "C" void onSuspendSignal(int signal_number) {
    const int saved_errno = errno;
    // Whichever comes while one waits, the owner stops by a signal that came.
    deferred_signal.store(signal_number);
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
    stopByDefault(signal_number);
    // A stop the owner had not acted on yet has been made here.
    state = kPending;
    if (deferral.compare_exchange_strong(state, kIdle))
        drainWake(wake_read_fd_for_handler.load());
    errno = saved_errno;
}

bool atDefault(int signal_number, struct sigaction& current) {
    return sigaction(signal_number, nullptr, &current) == 0 &&
           (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
}

void takeSignals() {
    if (users++ > 0)
        return;
    ours = {};
    ours.sa_handler = onSuspendSignal;
    sigfillset(&ours.sa_mask);  // nothing else runs while the words are said
    ours.sa_flags = SA_RESTART;
    for (int i = 0; i < kSuspendSignalCount; ++i) {
        taken[i] = atDefault(kSuspendSignals[i], previous[i]) &&
                   sigaction(kSuspendSignals[i], &ours, nullptr) == 0;
    }
}

// A handler someone set after ours stays.
void giveSignalsBack() {
    if (--users > 0)
        return;
    for (int i = 0; i < kSuspendSignalCount; ++i) {
        struct sigaction current {};
        if (taken[i] && sigaction(kSuspendSignals[i], nullptr, &current) == 0 &&
            (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == onSuspendSignal)
            sigaction(kSuspendSignals[i], &previous[i], nullptr);
        taken[i] = false;
    }
}

}  // namespace

SuspendWords::SuspendWords(Action action) : action_(actions, action) {
    takeSignals();
}

SuspendWords::~SuspendWords() {
    giveSignalsBack();
}

DeferredSuspend::DeferredSuspend() {
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
        wake_read_fd_ = wake[0];
        wake_write_fd.store(wake[1]);
    }
    wake_read_fd_for_handler.store(wake_read_fd_);
    deferral.store(kIdle);
    takeSignals();
}

DeferredSuspend::~DeferredSuspend() {
    giveSignalsBack();
    deferral.store(kNoOwner);
    const int write_fd = wake_write_fd.exchange(-1);
    wake_read_fd_for_handler.store(-1);
    if (wake_read_fd_ >= 0) {
        close(wake_read_fd_);
        close(write_fd);
    }
}

// The wake-up is used up first: a handler held up between noting a stop and waking the
// owner may write it after the owner has already stopped and been continued, and a wake-up
// left over would make every later poll return at once. One written after this look is
// for a stop noted after it, and wakes the next poll.
bool DeferredSuspend::pending() {
    drainWake(wake_read_fd_);
    return deferral.load() == kPending;
}

bool DeferredSuspend::suspendNow(const std::function<void()>& before,
                                 const std::function<void()>& after) {
    int state = kPending;
    if (!deferral.compare_exchange_strong(state, kSuspending))
        return false;
    drainWake(wake_read_fd_);
    const int signal_number = deferred_signal.load();
    if (before)
        before();
    // No handler on this thread comes between the words and the stop.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
    actions.runAll();
    stopByDefault(signal_number);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    deferral.store(kIdle);
    if (after)
        after();
    return true;
}

}  // namespace signals
