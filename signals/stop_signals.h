#pragma once
// The signals that ask a run to stop: SIGINT, SIGTERM, SIGHUP and SIGQUIT.
//
// While a StopSignals exists:
//  - the first of them only notes which signal came: stoppingSignal() tells it and
//    wakeFd() becomes readable, so a run sleeping in poll() wakes at once and then ends
//    through its normal path (silence, finish the file, give the terminal back);
//  - a second one means the user is done waiting: the last words are said (see
//    last_words.h: a temporary file removed, the terminal given back) and the process
//    dies of that signal at once;
//  - so does the first one that comes while a BlockingWrite lives: a write into a pipe or
//    a device whose reader has stalled might never end (and a writer that finds a stop
//    already noted, see noticedStopSignal(), waits only a little for a reader);
//  - a signal that was ignored when the handlers were installed (nohup, a job started with
//    SIGINT ignored) stays ignored;
//  - the handlers restart interrupted system calls, so that a read or a wait elsewhere
//    does not fail because of Ctrl-C.
// The destructor puts the previous handlers back. Instances nest: the newest one gets the
// signals until it is destroyed.
//
// After its clean-up, a run that a signal stopped calls dieBySignal(), so that its parent
// sees a death by that signal (a shell loop over several tunes then stops as well).
#include "signals/last_words.h"

namespace signals {

class StopSignals {
public:
    // A run that never sleeps in poll() needs no pipe, and keeps its descriptors.
    enum class Waking { ByPipe, None };

    explicit StopSignals(Waking waking = Waking::ByPipe);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The first stop signal that came, or 0.
    int stoppingSignal() const;
    // Readable once a stop signal has come; -1 without a pipe (then only stoppingSignal()
    // tells).
    int wakeFd() const { return wake_read_fd_; }

    // Handler plumbing; not for callers.
    struct Shared;

private:
    Shared* shared_;
    int wake_read_fd_ = -1;
};

// The stop signal the newest StopSignals noted, or 0 (also when there is none).
// Async-signal-safe.
int noticedStopSignal();

// Marks a write that may wait for ever (into a pipe, a terminal, a device): while one
// lives, a stop signal ends the process at once. Async-signal-safe to make and destroy.
class BlockingWrite {
public:
    BlockingWrite();
    ~BlockingWrite();
    BlockingWrite(const BlockingWrite&) = delete;
    BlockingWrite& operator=(const BlockingWrite&) = delete;
};

}  // namespace signals
