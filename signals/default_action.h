#pragma once
// What a handler does before it raises its signal again, so that the process ends or stops
// by it as the signal's default action would: puts the default action back, and lets the
// signal through to this thread (a handler blocks its own). Both are async-signal-safe.
namespace signals {

void setDefaultAction(int signal_number);
void unblockInThisThread(int signal_number);

}  // namespace signals
