#pragma once
// What a program does before a job-control stop: Ctrl-Z (SIGTSTP), or SIGTTIN or SIGTTOU,
// which the kernel sends a background job that reads from the terminal or changes its
// settings, and which anyone may send with kill. Before the process stops, the terminal is
// given back and a status line wiped, as a shell's line editor does. (Taking the terminal
// again once continued in the foreground is SIGCONT's business: the same happens after a
// start in the background and 'fg'.)
//
// While at least one SuspendWords lives, each of the three runs the actions of all
// SuspendWords alive (newest first), then stops the process by the signal's default action
// (its parent sees it stopped by that signal). Each is taken only from its default action:
// ignored, or with someone else's handler, it stays so. When the last SuspendWords goes,
// the defaults come back. Actions must be async-signal-safe: they may run inside the
// handler, on any thread.
//
// While a DeferredSuspend lives, the first of them is only noted: wakeFd() becomes readable
// and pending() true, and the owner stops at a moment that suits it by calling suspendNow()
// (a live player first pauses its sound, so that nothing plays on while it is stopped, and
// resumes it after). A second one before that stops the process at once from the handler,
// so Ctrl-Z always works, even while the owner is busy; so does a terminal access from the
// background, which the kernel repeats when the call is restarted.
#include "signals/action_slots.h"

#include <functional>

namespace signals {

class SuspendWords {
public:
    using Action = ActionSlots::Action;

    explicit SuspendWords(Action action);
    ~SuspendWords();
    SuspendWords(const SuspendWords&) = delete;
    SuspendWords& operator=(const SuspendWords&) = delete;

private:
    HeldAction action_;
};

class DeferredSuspend {
public:
    DeferredSuspend();
    ~DeferredSuspend();
    DeferredSuspend(const DeferredSuspend&) = delete;
    DeferredSuspend& operator=(const DeferredSuspend&) = delete;

    // A suspend signal waits to be acted on. Uses up the wake-up, so look at wakeFd() first.
    bool pending();
    // Readable while one is pending (for poll()); -1 if no pipe could be made, then only
    // pending() tells.
    int wakeFd() const { return wake_read_fd_; }
    // If one is pending: runs before(), then every SuspendWords' action, stops the process
    // by that signal's default action, and once continued runs after(). Returns whether it
    // stopped.
    bool suspendNow(const std::function<void()>& before = {},
                    const std::function<void()>& after = {});

private:
    int wake_read_fd_ = -1;
};

}  // namespace signals
