/*
 * Plays a tune for a number of loops with a chosen machine and outputs in place, and turns its
 * end, normal or failed, into an exit status. Scoped objects put the machine and the output flags
 * in place and undo both.
 */
#include "play/tune_run.h"

#include "platform/platform.h"
#include "play/sequencer.h"
#include "play/soundcard.h"
#include "signals/stop_signals.h"

#include <cstdlib>
#include <exception>

namespace {

int play(TuneRunOutput& output, std::FILE* SNDFile, int loops) {
    try {
        // With loops at 0 or less nothing is played, yet the output is still finished.
        for (int loop = 0; loop < loops; ++loop) {
            // A key or a stop signal ends the tune and is left waiting: no loop follows.
            if (loop > 0 && platform::kbhit())
                break;
            if (loop > 0)
                std::rewind(SNDFile);
            if (adlibPlay)
                initSoundcard();
            playTune(SNDFile);
        }
        // Inside the try, so a finish that throws is also followed by silencing and abandon.
        return output.finish();
    } catch (const std::exception& error) {
        try {
            silenceOutputs();
        } catch (const std::exception&) {
            // The machine failed again; the output is stopped all the same.
        }
        output.abandon();
        std::fprintf(stderr, "play: %s\n", error.what());
        return EXIT_FAILURE;
    }
}

}  // namespace

// The initializers save both flags before the body overwrites them.
OutputSelection::OutputSelection(const PlaySettings& settings)
    : adlib_(adlibPlay), speaker_(speakerPlay) {
    adlibPlay = settings.fm;
    speakerPlay = settings.speaker;
}

OutputSelection::~OutputSelection() {
    adlibPlay = adlib_;
    speakerPlay = speaker_;
}

RunEnd runTune(platform::Machine& machine, TuneRunOutput& output, std::FILE* SNDFile,
               const PlaySettings& settings) {
    int exit_status = 0;
    {
        // Declared before the installed machine and so destroyed after it: the flags change back
        // once the machine is gone.
        const OutputSelection selection(settings);
        const platform::InstalledMachine installed(machine);
        exit_status = play(output, SNDFile, settings.loops);
    }
    if (const int signal_number = output.stoppingSignal())
        return {signals::exitStatusForSignal(signal_number), signal_number};
    return {exit_status};
}
