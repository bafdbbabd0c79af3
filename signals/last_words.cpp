#include "signals/last_words.h"

#include "signals/default_action.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iterator>
#include <vector>

namespace signals {

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The signals whose default action ends the process, other than the crashes. SIGKILL
// cannot be caught; SIGSTOP, SIGTSTP, SIGTTIN and SIGTTOU only stop.
std::vector<int> endingSignals() {
    std::vector<int> ending = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                               SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                               SIGXFSZ, SIGPIPE, SIGSYS,    SIGTRAP, SIGIO};
#ifdef SIGSTKFLT
    ending.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
    ending.push_back(SIGPWR);
#endif
    for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time)
        ending.push_back(real_time);
    return ending;
}

ActionSlots actions;
std::atomic_flag said = ATOMIC_FLAG_INIT;

// Kept by the thread that makes and destroys LastWords; the handlers read only previous.
int alive = 0;
bool taken[NSIG]{};
struct sigaction previous[NSIG] {};

bool isCrash(int signal_number) {
    for (int crash : kCrashSignals)
        if (crash == signal_number)
            return true;
    return false;
}

extern "C" void onEndingSignal(int signal_number) {
    dieBySignal(signal_number);
}

// The handler that was there before deals with the crash: a fault happens again when the
// instruction is retried, a sent signal (abort() raises SIGABRT) is sent again.
extern "C" void onCrash(int signal_number, siginfo_t* info, void*) {
    sayLastWords();
    sigaction(signal_number, &previous[signal_number], nullptr);
    if (info->si_code <= 0) {
        unblockInThisThread(signal_number);
        raise(signal_number);
    }
}

void takeSignals() {
    struct sigaction on_ending {};
    on_ending.sa_handler = onEndingSignal;
    sigfillset(&on_ending.sa_mask);  // no other handler runs while the words are said
    struct sigaction on_crash {};
    on_crash.sa_sigaction = onCrash;
    sigfillset(&on_crash.sa_mask);
    on_crash.sa_flags = SA_SIGINFO;

    std::vector<int> wanted = endingSignals();
    wanted.insert(wanted.end(), std::begin(kCrashSignals), std::end(kCrashSignals));
    for (int signal_number : wanted) {
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) != 0)
            continue;
        // A crash handler someone else set (a sanitizer's) is chained to; any other
        // signal is taken only from its default action.
        const bool crash = isCrash(signal_number);
        if (!crash && ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL))
            continue;
        if (crash && (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN)
            continue;
        previous[signal_number] = current;
        taken[signal_number] =
            sigaction(signal_number, crash ? &on_crash : &on_ending, nullptr) == 0;
    }
}

bool stillOurs(int signal_number) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0)
        return false;
    if ((current.sa_flags & SA_SIGINFO) != 0)
        return current.sa_sigaction == onCrash;
    return current.sa_handler == onEndingSignal;
}

// A handler someone set after ours stays.
void giveSignalsBack() {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (taken[signal_number] && stillOurs(signal_number))
            sigaction(signal_number, &previous[signal_number], nullptr);
        taken[signal_number] = false;
    }
}

}  // namespace

LastWords::LastWords(Action action) : action_(actions, action) {
    if (alive++ == 0) {
        said.clear();
        takeSignals();
    }
}

LastWords::~LastWords() {
    if (--alive == 0)
        giveSignalsBack();
}

void restoreDisposition(int signal_number, const struct sigaction& previous) {
    const bool ours = (previous.sa_flags & SA_SIGINFO) != 0 ? previous.sa_sigaction == onCrash
                                                            : previous.sa_handler == onEndingSignal;
    if (!ours || alive > 0) {
        if (ours)
            taken[signal_number] = true;  // given back with the others
        sigaction(signal_number, &previous, nullptr);
        return;
    }
    setDefaultAction(signal_number);
}

void sayLastWords() {
    if (said.test_and_set())
        return;
    actions.runAll();
}

void dieBySignal(int signal_number) {
    // Nothing else interrupts the words, nor the death that follows them.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    sayLastWords();
    setDefaultAction(signal_number);
    unblockInThisThread(signal_number);
    raise(signal_number);
    _exit(exitStatusForSignal(signal_number));
}

}  // namespace signals
