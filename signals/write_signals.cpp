/*
 * The constructor saves the action found for each signal before ignoring it and the destructor
 * puts it back, so nested objects must go in reverse order of creation.
 */
#include "signals/write_signals.h"

namespace signals {

namespace {

void ignore(int signal_number, struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, previous);
}

}  // namespace

WriteSignalsIgnored::WriteSignalsIgnored() {
    ignore(SIGPIPE, &previous_pipe_);
    ignore(SIGXFSZ, &previous_file_size_);
}

WriteSignalsIgnored::~WriteSignalsIgnored() {
    sigaction(SIGPIPE, &previous_pipe_, nullptr);
    sigaction(SIGXFSZ, &previous_file_size_, nullptr);
}

}  // namespace signals
