#pragma once
// The signals that ask a run to stop: SIGINT, SIGTERM, SIGHUP and SIGQUIT.
//
// While a StopSignals exists:
//  - the first of them only notes which signal came: stoppingSignal() tells it and
//    wakeFd() becomes readable, so a run sleeping in poll() wakes at once and then ends
//    through its normal path (silence, finish the file, give the terminal back);
//  - a second one means the user is done waiting: the last-words function runs (it must
//    be async-signal-safe, e.g. giving the terminal its settings back) and the process
//    dies of that signal at once;
//  - a signal that was ignored when the handlers were installed (nohup, a job started with
//    SIGINT ignored) stays ignored;
//  - the handlers restart interrupted system calls, so Ctrl-C during a slow write does not
//    turn into a write error.
// The destructor puts the previous handlers back. Instances nest: the newest one gets the
// signals until it is destroyed.
//
// After its clean-up, a run that a signal stopped calls dieBySignal(), so that its parent
// sees a death by that signal (a shell loop over several tunes then stops as well).
namespace signals {

class StopSignals {
public:
    using LastWords = void (*)();

    explicit StopSignals(LastWords last_words = nullptr);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The first stop signal that came, or 0.
    int stoppingSignal() const;
    // Readable once a stop signal has come; -1 if no pipe could be made (then only
    // stoppingSignal() tells).
    int wakeFd() const { return wake_read_fd_; }

    // Handler plumbing; not for callers.
    struct Shared;

private:
    Shared* shared_;
    int wake_read_fd_ = -1;
};

// Takes the signal's default action (death, for the stop signals) from wherever it is
// called. Should the process still be alive afterwards, it exits with the status a shell
// reports for that death.
[[noreturn]] void dieBySignal(int signal_number);

// The exit status a shell reports for a death by that signal (128 + its number), for the
// rare case where the death itself did not happen.
constexpr int exitStatusForSignal(int signal_number) {
    return 128 + signal_number;
}

}  // namespace signals
