/*
 * Each function changes one signal: the first for the whole process, the second for the calling
 * thread alone.
 */
#include "signals/default_action.h"

#include <pthread.h>

#include <csignal>

namespace signals {

void setDefaultAction(int signal_number) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
}

void unblockInThisThread(int signal_number) {
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    // If the signal is already pending, it can arrive before this returns.
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
}

}  // namespace signals
