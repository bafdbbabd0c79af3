#include "play/tune_run.h"

#include "play/sequencer.h"
#include "play/soundcard.h"
#include "signals/stop_signals.h"

#include <exception>

namespace {

constexpr int kExitFailure = 1;

int play(TuneRunOutput& output, std::FILE* SNDFile) {
    try {
        if (adlibPlay)
            initSoundcard();
        playTune(SNDFile);
        return output.finish();
    } catch (const std::exception& error) {
        try {
            silenceOutputs();
        } catch (const std::exception&) {
            // The machine failed again; the output is stopped all the same.
        }
        output.abandon();
        std::fprintf(stderr, "play: %s\n", error.what());
        return kExitFailure;
    }
}

}  // namespace

RunEnd runTune(platform::Machine& machine, TuneRunOutput& output, std::FILE* SNDFile) {
    int exit_status = 0;
    {
        const platform::InstalledMachine installed(machine);
        exit_status = play(output, SNDFile);
    }
    if (const int signal_number = output.stoppingSignal())
        return {signals::exitStatusForSignal(signal_number), signal_number};
    return {exit_status};
}
