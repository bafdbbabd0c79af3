#pragma once
// How a run of play (live or into a file) ended: the status to exit with, or the stop
// signal to die of once everything is cleaned up (terminal given back, outputs silenced,
// the file finished or removed), so that a shell sees a death by that signal and a loop
// over several tunes stops as well.
struct RunEnd {
    int exit_status = 0;
    // SIGINT, SIGTERM, SIGHUP or SIGQUIT, or 0. When set, exit_status is what a shell shows
    // for a death by it (128 + the signal).
    int stopping_signal = 0;
};
