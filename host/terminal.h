#pragma once
// The keyboard test of the live machine, and the stop signals.
//
// While a Terminal exists:
//  - a terminal on its fd is in single-key mode (no line editing, no echo; Ctrl-C still
//    makes SIGINT), but only when this process is in the terminal's foreground process
//    group, so a player started with '&' is not stopped by SIGTTOU; one that becomes the
//    foreground job later ('fg') takes the terminal then, on SIGCONT or at the next key
//    test, whichever comes first;
//  - the stop signals are held by a StopSignals (see stop_signals.h): a noted signal
//    counts as a waiting key, so it stops playback the same way a key does; a second
//    one restores the terminal and ends the process by that signal;
//  - keys count only while the process is in the terminal's foreground;
//  - Ctrl-Z (and SIGTTIN, SIGTTOU) gives the terminal back before the process stops, and
//    takes it again once it is continued in the foreground (see suspend_words.h);
//    continued in the background ('bg'), it leaves the terminal to the shell.
// The terminal is restored by the destructor, and also on exit(), std::terminate, a crash
// and every other signal whose default action ends the process: giving it back is one of
// the last words (see last_words.h), said before the signal takes its default action. An
// ignored signal stays ignored, and a handler set by someone else stays in force.
// One Terminal at a time: the signal handlers share its state.
#include "signals/last_words.h"
#include "signals/stop_signals.h"
#include "signals/suspend_words.h"

namespace host {

class Terminal {
public:
    explicit Terminal(int fd);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // True while a keystroke waits (it is not consumed) or once a stop signal has come.
    // A fd that is not a terminal, or is at its end, never has a key; nor has a terminal
    // while this process runs in the background. Takes the terminal if this process has
    // become its foreground since the last call.
    bool keyWaiting() const;
    // The stop signal that came, or 0.
    int stoppingSignal() const;
    // Readable once a stop signal has come (for poll()); see StopSignals::wakeFd().
    int wakeFd() const { return stop_signals_.wakeFd(); }

    // Gives the terminal its settings back; with discard_pending_input the keystroke that
    // stopped playback is dropped so it does not land at the shell prompt. Idempotent.
    void restore(bool discard_pending_input);

    bool isTerminal() const { return is_terminal_; }
    // Single-key mode is in force right now.
    bool inSingleKeyMode() const;

private:
    int fd_;
    bool is_terminal_;
    bool continue_handler_ = false;
    bool restored_ = false;
    signals::LastWords last_words_;
    signals::StopSignals stop_signals_;
    signals::SuspendWords suspend_words_;
};

}  // namespace host
