#pragma once
// One run of the player, the same for live play and for a render into a file: the machine is
// put behind the seam, the FM card set up when it is used, the tune played, the output
// finished, the machine taken away again, and a stop signal made the run's end.
#include "platform/machine.h"
#include "play/play_settings.h"
#include "play/run_end.h"

#include <cstdio>

// The parts of a run that depend on where it plays.
class TuneRunOutput {
public:
    // The stop signal (SIGINT, SIGTERM, SIGHUP or SIGQUIT) that stopped playback, or 0.
    // Asked once the run is over, so that one coming while the output finishes counts too.
    virtual int stoppingSignal() const = 0;
    // The tune is over (played out, or stopped by a key or a stop signal): ends the output
    // (lets the tail be heard, finishes the file) and gives the exit status, reporting what
    // went wrong on standard error.
    virtual int finish() = 0;
    // Playing failed and the outputs were silenced: stops the output at once and wipes what
    // is shown on the terminal, so that the error starts a line of its own.
    virtual void abandon() = 0;

protected:
    ~TuneRunOutput() = default;
};

// The player's own selection of outputs (adlibPlay, speakerPlay), as its logic reads it, set
// from settings for as long as this lives and then put back as it was.
class OutputSelection {
public:
    explicit OutputSelection(const PlaySettings& settings);
    ~OutputSelection();
    OutputSelection(const OutputSelection&) = delete;
    OutputSelection& operator=(const OutputSelection&) = delete;

private:
    bool adlib_;
    bool speaker_;
};

// Plays the open tune (positioned at its start) on machine with the outputs settings select,
// settings.loops times back to back: each loop sets the FM card up (when it is used) and
// plays the tune from its start, on a chip that keeps its state, as a program that called
// the tune again would. A key or a stop signal ends the run at once. The player's own
// selection of outputs holds settings' for the run and is put back after it. A failure is
// one line on standard error, "play: " and the reason, and exit status 1. When a stop signal
// came, the run ends by it, whatever the status was. The parts that sound and the fade are
// the machine's to apply.
RunEnd runTune(platform::Machine& machine, TuneRunOutput& output, std::FILE* SNDFile,
               const PlaySettings& settings);
