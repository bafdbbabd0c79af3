#include "host/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iterator>

namespace host {
namespace {

constexpr int kJobControlSignals[] = {SIGTSTP, SIGCONT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Everything the signal handlers touch: plain data, written before they are installed.
struct TerminalState {
    volatile sig_atomic_t fd = -1;          // the terminal while single-key mode is wanted
    volatile sig_atomic_t mode_active = 0;  // our settings are in force
    termios saved{};                        // the user's settings
    termios single_key{};
    struct sigaction previous_job_control[std::size(kJobControlSignals)]{};
    struct sigaction previous_crash[std::size(kCrashSignals)]{};
    struct sigaction our_stop_handler {};  // SIGTSTP's, while it is set to default
};
TerminalState state;

bool inForeground(int fd) {
    return tcgetpgrp(fd) == getpgrp();
}

// The two switches below are async-signal-safe: termios calls and flags only.
void enterSingleKeyMode() {
    const int fd = state.fd;
    if (fd < 0 || state.mode_active || !inForeground(fd))
        return;
    if (tcsetattr(fd, TCSANOW, &state.single_key) == 0)
        state.mode_active = 1;
}

// From the background the shell owns the terminal (and resets it itself); a change from
// there would stop us with SIGTTOU.
void leaveSingleKeyMode() {
    const int fd = state.fd;
    if (fd < 0 || !state.mode_active || !inForeground(fd))
        return;
    tcsetattr(fd, TCSANOW, &state.saved);
    state.mode_active = 0;
}

// From inside a handler: send the signal again, to whatever now handles it.
void unblockAndRaise(int signal_number) {
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);  // a handler blocks its own signal
    raise(signal_number);
}

// From inside a handler: let the signal take its default action now (stop or death).
void raiseWithDefaultAction(int signal_number) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    unblockAndRaise(signal_number);
}

// Ctrl-Z: give the terminal back, stop for real, take it again once continued.
void onTerminalStop(int signal_number) {
    const int saved_errno = errno;
    leaveSingleKeyMode();
    raiseWithDefaultAction(signal_number);  // the process stops here until SIGCONT
    sigaction(SIGTSTP, &state.our_stop_handler, nullptr);
    enterSingleKeyMode();
    errno = saved_errno;
}

// Also reached after 'bg' then 'fg', when the terminal becomes ours again.
void onContinue(int) {
    const int saved_errno = errno;
    enterSingleKeyMode();
    errno = saved_errno;
}

// A crash: give the terminal back, then let the handler that was there before (the
// default, or a sanitizer's) deal with it.
void onCrash(int signal_number, siginfo_t* info, void*) {
    leaveSingleKeyMode();
    for (size_t i = 0; i < std::size(kCrashSignals); ++i)
        if (kCrashSignals[i] == signal_number)
            sigaction(signal_number, &state.previous_crash[i], nullptr);
    // A fault happens again when the instruction is retried; a sent signal (abort()
    // raises SIGABRT) has to be sent again.
    if (info->si_code <= 0)
        unblockAndRaise(signal_number);
}

void restoreAtExit() {
    leaveSingleKeyMode();
}

std::terminate_handler previous_terminate = nullptr;
[[noreturn]] void restoreAtTerminate() {
    leaveSingleKeyMode();
    if (previous_terminate)
        previous_terminate();
    std::abort();
}

struct sigaction handlerAction(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return action;
}

// Ctrl-Z, SIGCONT and crashes: only needed while a terminal is in our hands.
void installTerminalHandlers() {
    state.our_stop_handler = handlerAction(onTerminalStop);
    const struct sigaction on_continue = handlerAction(onContinue);
    sigaction(SIGTSTP, &state.our_stop_handler, &state.previous_job_control[0]);
    sigaction(SIGCONT, &on_continue, &state.previous_job_control[1]);
    struct sigaction on_crash {};
    on_crash.sa_sigaction = onCrash;
    sigemptyset(&on_crash.sa_mask);
    on_crash.sa_flags = SA_SIGINFO;
    for (size_t i = 0; i < std::size(kCrashSignals); ++i)
        sigaction(kCrashSignals[i], &on_crash, &state.previous_crash[i]);
}

void uninstallTerminalHandlers() {
    for (size_t i = 0; i < std::size(kJobControlSignals); ++i)
        sigaction(kJobControlSignals[i], &state.previous_job_control[i], nullptr);
    for (size_t i = 0; i < std::size(kCrashSignals); ++i)
        sigaction(kCrashSignals[i], &state.previous_crash[i], nullptr);
}

void registerLastResortRestore() {
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    std::atexit(restoreAtExit);
    previous_terminate = std::set_terminate(restoreAtTerminate);
}

termios singleKeySettings(const termios& from) {
    termios settings = from;
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return settings;
}

}  // namespace

// A second stop signal ends the process at once: the terminal is given back first.
Terminal::Terminal(int fd)
    : fd_(fd), is_terminal_(isatty(fd) == 1), stop_signals_(leaveSingleKeyMode) {
    state.mode_active = 0;
    state.fd = -1;
    if (is_terminal_ && tcgetattr(fd, &state.saved) == 0) {
        state.single_key = singleKeySettings(state.saved);
        registerLastResortRestore();
        state.fd = fd;
        installTerminalHandlers();
        terminal_handlers_ = true;
    }
    enterSingleKeyMode();
}

Terminal::~Terminal() {
    restore(false);
    if (terminal_handlers_)
        uninstallTerminalHandlers();
}

bool Terminal::keyWaiting() const {
    if (stop_signals_.stoppingSignal() != 0)
        return true;
    // Keys typed while we run in the background are meant for the shell.
    if (!is_terminal_ || !inForeground(fd_))
        return false;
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
    leaveSingleKeyMode();
    state.fd = -1;  // Ctrl-Z and SIGCONT no longer switch the mode on again
}

bool Terminal::inSingleKeyMode() const {
    return state.mode_active != 0;
}

}  // namespace host
