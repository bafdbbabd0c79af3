#include "host/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>

namespace host {
namespace {

// Everything the signal handlers touch: plain data, written before they are installed.
struct TerminalState {
    volatile sig_atomic_t fd = -1;          // the terminal while single-key mode is wanted
    volatile sig_atomic_t mode_active = 0;  // our settings are in force
    termios saved{};                        // the user's settings
    termios single_key{};
    struct sigaction previous_continue {};
};
TerminalState state;
// Held while the mode is being switched on: a handler (or another thread) that finds it
// held leaves the switch to whoever holds it.
std::atomic_flag switching_on = ATOMIC_FLAG_INIT;

bool inForeground(int fd) {
    return tcgetpgrp(fd) == getpgrp();
}

termios singleKeySettings(const termios& from) {
    termios settings = from;
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return settings;
}

// The two switches below are async-signal-safe: termios calls and flags only.
// The user's settings are read afresh each time: a run started in the background read
// them while the shell had the terminal (perhaps in its own line-editing mode), and the
// user may have changed them while we were stopped.
void enterSingleKeyMode() {
    if (state.fd < 0 || state.mode_active)
        return;
    if (switching_on.test_and_set())
        return;
    // Looked at again under the flag: a restore may have given the terminal up meanwhile.
    const int fd = state.fd;
    termios users{};
    if (fd >= 0 && !state.mode_active && inForeground(fd) && tcgetattr(fd, &users) == 0) {
        state.saved = users;
        state.single_key = singleKeySettings(users);
        if (tcsetattr(fd, TCSANOW, &state.single_key) == 0)
            state.mode_active = 1;
    }
    switching_on.clear();
}

// From outside a handler: with signals held off, so that a handler on this thread does
// not find the switch half done.
void enterSingleKeyModeFromOutsideAHandler() {
    if (state.fd < 0 || state.mode_active)
        return;
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    enterSingleKeyMode();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// From the background the shell owns the terminal (and resets it itself); a change from
// there would stop us with SIGTTOU. A switch-on under way in another thread (SIGCONT's
// handler) is waited for, so that its settings do not land after ours and outlive us; no
// switch-on is ever under way in this thread here, as signals are held off around each.
// With for_good, single-key mode is also not switched on again (by Ctrl-Z or SIGCONT).
void giveTerminalBack(bool for_good) {
    if (state.fd < 0)
        return;
    while (switching_on.test_and_set()) {
    }
    const int fd = state.fd;
    if (fd >= 0 && state.mode_active && inForeground(fd)) {
        tcsetattr(fd, TCSANOW, &state.saved);
        state.mode_active = 0;
    }
    if (for_good)
        state.fd = -1;
    switching_on.clear();
}

void leaveSingleKeyMode() {
    giveTerminalBack(false);
}

// From outside a handler: with signals held off, so that no handler on this thread waits
// for the switch this thread holds.
void giveTerminalBackFromOutsideAHandler(bool for_good) {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    giveTerminalBack(for_good);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Also reached after 'bg' then 'fg', when the terminal becomes ours again.
void onContinue(int) {
    const int saved_errno = errno;
    enterSingleKeyMode();
    errno = saved_errno;
}

void restoreAtExit() {
    giveTerminalBackFromOutsideAHandler(false);
}

std::terminate_handler previous_terminate = nullptr;
[[noreturn]] void restoreAtTerminate() {
    giveTerminalBackFromOutsideAHandler(false);
    if (previous_terminate)
        previous_terminate();
    std::abort();
}

// Every signal is held off while the handler runs: a stop signal's handler on the same
// thread must not find a switch-on half done, which it would wait for in vain.
struct sigaction handlerAction(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return action;
}

// SIGCONT: only needed while a terminal is in our hands.
void installContinueHandler() {
    const struct sigaction on_continue = handlerAction(onContinue);
    sigaction(SIGCONT, &on_continue, &state.previous_continue);
}

void uninstallContinueHandler() {
    sigaction(SIGCONT, &state.previous_continue, nullptr);
}

void registerLastResortRestore() {
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    std::atexit(restoreAtExit);
    previous_terminate = std::set_terminate(restoreAtTerminate);
}

}  // namespace

// Any signal that ends the process, a second stop signal included, gives the terminal
// back first; so does Ctrl-Z before the process stops. SIGCONT takes it again.
Terminal::Terminal(int fd)
    : fd_(fd), is_terminal_(isatty(fd) == 1), last_words_(leaveSingleKeyMode),
      suspend_words_(leaveSingleKeyMode) {
    state.mode_active = 0;
    state.fd = -1;
    if (is_terminal_ && tcgetattr(fd, &state.saved) == 0) {
        state.single_key = singleKeySettings(state.saved);
        registerLastResortRestore();
        state.fd = fd;
        installContinueHandler();
        continue_handler_ = true;
    }
    enterSingleKeyModeFromOutsideAHandler();
}

Terminal::~Terminal() {
    restore(false);
    if (continue_handler_)
        uninstallContinueHandler();
}

bool Terminal::keyWaiting() const {
    if (stop_signals_.stoppingSignal() != 0)
        return true;
    // Keys typed while we run in the background are meant for the shell.
    if (!is_terminal_ || !inForeground(fd_))
        return false;
    // A run started in the background takes the terminal once it is the foreground job,
    // whether or not the shell sent SIGCONT when it made it so.
    enterSingleKeyModeFromOutsideAHandler();
    int waiting_bytes = 0;
    return ioctl(fd_, FIONREAD, &waiting_bytes) == 0 && waiting_bytes > 0;
}

int Terminal::stoppingSignal() const {
    return stop_signals_.stoppingSignal();
}

void Terminal::restore(bool discard_pending_input) {
    if (restored_)
        return;
    restored_ = true;
    if (state.fd < 0)
        return;
    // Discarding input from the background would stop us with SIGTTOU.
    if (discard_pending_input && inForeground(fd_))
        tcflush(fd_, TCIFLUSH);
    giveTerminalBackFromOutsideAHandler(true);
}

bool Terminal::inSingleKeyMode() const {
    return state.mode_active != 0;
}

}  // namespace host
