/*
 * Turns the first stop signal into a note that a run can look up or poll for, and a second one
 * into immediate death. The constructor publishes its Shared through active, then installs one
 * handler, which finds its state only there and in the blocking_writes count. Shared records chain
 * through outer, so instances must be destroyed newest first, as nested scopes do.
 */
#include "signals/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

namespace signals {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

// Everything a handler touches: written before the handlers point at it.
struct StopSignals::Shared {
    volatile std::sig_atomic_t signal_number = 0;
    int wake_write_fd = -1;
    bool installed[std::size(kStopSignals)]{};
    struct sigaction previous[std::size(kStopSignals)]{};
    Shared* outer = nullptr;  // the instance that had the signals before this one
};

namespace {

std::atomic<StopSignals::Shared*> active{nullptr};
static_assert(std::atomic<StopSignals::Shared*>::is_always_lock_free,
              "the handler reads the pointer; it must not take a lock");

// Writes under way that may never end; see BlockingWrite.
std::atomic<int> blocking_writes{0};
static_assert(std::atomic<int>::is_always_lock_free, "made and destroyed in handlers' reach");

extern "C" void onStopSignal(int signal_number) {
    const int saved_errno = errno;
    StopSignals::Shared* shared = active.load();
    if (shared == nullptr) {
        errno = saved_errno;
        return;
    }
    // With SIGTERM noted, a following SIGINT finds 15 here and the process dies of SIGINT; the
    // noted number is not overwritten.
    if (shared->signal_number != 0 || blocking_writes.load() > 0)
        dieBySignal(signal_number);
    shared->signal_number = signal_number;
    if (shared->wake_write_fd >= 0) {
        const char wake = 1;
        // A full pipe already wakes its reader; nothing is lost by a failed write.
        [[maybe_unused]] const ssize_t written = write(shared->wake_write_fd, &wake, 1);
    }
    errno = saved_errno;
}

bool ignoredNow(int signal_number) {
    struct sigaction current {};
    return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

StopSignals::StopSignals(Waking waking) : shared_(new Shared) {
    int wake[2];
    // Non-blocking, so the handler's write cannot hang on a full pipe. If pipe2 fails, both
    // descriptors stay -1 and only the noted number tells.
    if (waking == Waking::ByPipe && pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
        wake_read_fd_ = wake[0];
        shared_->wake_write_fd = wake[1];
    }
    // Comes before the handlers go in, as a signal may arrive between two sigaction calls;
    // wake_write_fd is set by now.
    shared_->outer = active.exchange(shared_);

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kStopSignals)
        sigaddset(&action.sa_mask, signal_number);  // one handler at a time
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kStopSignals); ++i) {
        if (ignoredNow(kStopSignals[i]))
            continue;
        shared_->installed[i] = sigaction(kStopSignals[i], &action, &shared_->previous[i]) == 0;
    }
}

StopSignals::~StopSignals() {
    // The handlers go back while active still points at live memory; only then may the pipe and
    // the record go.
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
        if (shared_->installed[i])
            restoreDisposition(kStopSignals[i], shared_->previous[i]);
    active.store(shared_->outer);
    if (wake_read_fd_ >= 0) {
        close(wake_read_fd_);
        close(shared_->wake_write_fd);
    }
    delete shared_;
}

int StopSignals::stoppingSignal() const {
    return shared_->signal_number;
}

int noticedStopSignal() {
    const StopSignals::Shared* shared = active.load();
    return shared != nullptr ? shared->signal_number : 0;
}

BlockingWrite::BlockingWrite() {
    blocking_writes.fetch_add(1);
}

BlockingWrite::~BlockingWrite() {
    blocking_writes.fetch_sub(1);
}

}  // namespace signals
