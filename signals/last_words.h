#pragma once
// Clean-up that has to happen however a signal ends the process: a temporary file removed,
// a status line wiped, the terminal's settings given back.
//
// While at least one LastWords lives, every signal whose default action ends the process
// first runs the actions of all LastWords alive, then takes that action:
//  - SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
//    SIGXCPU, SIGXFSZ, SIGPIPE, SIGSYS, SIGTRAP, SIGIO, SIGSTKFLT, SIGPWR and the real-time
//    signals: the process dies of the signal (a StopSignals, while it lives, holds the
//    first four and dies through dieBySignal() itself);
//  - a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): the handler that was there before
//    (the default, or a sanitizer's) then deals with it.
// Only signals at their default action when the first LastWords is made are taken: an
// ignored signal stays ignored and someone else's handler stays in force. When the last
// LastWords goes, the signals taken get their default action back.
//
// Actions must be async-signal-safe, and harmless when there is nothing left to do: they
// may run after the program's own clean-up, and at most once.
#include "signals/action_slots.h"

#include <csignal>

namespace signals {

class LastWords {
public:
    using Action = ActionSlots::Action;

    explicit LastWords(Action action);
    ~LastWords();
    LastWords(const LastWords&) = delete;
    LastWords& operator=(const LastWords&) = delete;

private:
    HeldAction action_;
};

// Puts back a disposition saved before (by a handler installed over the last words'),
// or the default when that was the last words' handler and no LastWords lives any more.
void restoreDisposition(int signal_number, const struct sigaction& previous);

// Runs the actions of every LastWords alive, unless they already ran. Async-signal-safe.
void sayLastWords();

// Says the last words, then takes the signal's default action (death, for the signals
// above) from wherever it is called, a handler included. Should the process still be alive
// afterwards, it exits with the status a shell reports for that death.
[[noreturn]] void dieBySignal(int signal_number);

// The exit status a shell reports for a death by that signal (128 + its number), for the
// rare case where the death itself did not happen.
constexpr int exitStatusForSignal(int signal_number) {
    return 128 + signal_number;
}

}  // namespace signals
