// play [-a] [-s] [-o FILE] tune.snd: plays a tune live on the emulated FM chip and/or PC
// speaker, or renders it into FILE (.wav, .flac, .ogg, .opus, .mp3 or .vgm).
#include "host/live_machine.h"
#include "host/sounding_notes.h"
#include "host/status_line.h"
#include "signals/stop_signals.h"
#include "platform/machine.h"
#include "platform/platform.h"
#include "play/command_line.h"
#include "play/render.h"
#include "play/run_end.h"
#include "play/sequencer.h"
#include "play/soundcard.h"
#include "play/tune_image.h"
#include "play/tune_length.h"
#include "tunefile/tunefile.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace {

constexpr int kExitFailure = 1;

// Plays the open tune on the installed live machine; returns the exit status.
int playLive(host::LiveMachine& live, host::StatusLine& status_line, std::FILE* SNDFile) {
    try {
        if (adlibPlay)
            initSoundcard();
        playTune(SNDFile);
        // A key stays queued and a stop signal shows as one, so this tells how it ended.
        if (platform::kbhit()) {
            live.stopNow();
        } else {
            live.drain();  // ended by itself: the last pass fades out and the tail plays
        }
    } catch (const std::exception& error) {
        try {
            silenceOutputs();
            live.stopNow();
        } catch (const std::exception&) {
            // The machine failed again; the terminal is still restored when it is destroyed.
        }
        status_line.clear();  // so the message starts a line of its own
        std::fprintf(stderr, "play: %s\n", error.what());
        return kExitFailure;
    }
    return 0;
}

// Says so on standard error when the file's header cannot describe a tune in it; the file is
// played all the same.
void warnIfNotATune(const std::string& name, const TuneImage& tune) {
    const std::string problem = tuneHeaderProblem(tune.bytes.data(), tune.size);
    if (!problem.empty()) {
        std::fputs(notATuneWarning("play", name, problem).c_str(), stderr);
    }
}

RunEnd run(int argc, char** argv) {
    CommandLine command = parseCommandLine(argc, argv);
    if (!command.proceed) {
        std::fputs(command.message.c_str(), stdout);
        std::fputs(command.error.c_str(), stderr);
        return {command.exitStatus};
    }
    adlibPlay = command.options.adlibPlay;
    speakerPlay = command.options.speakerPlay;

    TuneImage tune;  // played from memory, so that a pipe plays like a file
    std::FILE* SNDFile = loadTune(command.options.fileName, tune) ? openTuneStream(tune) : nullptr;
    if (!SNDFile) {
        std::printf("Error opening file : %s\n", command.options.fileName.c_str());
        return {kExitFailure};
    }
    warnIfNotATune(command.options.fileName, tune);

    if (!command.options.outputFile.empty()) {
        RenderRequest request{adlibPlay, speakerPlay, command.options.fileName,
                              command.options.outputFile};
        request.tuneFile = tune.file;
        const RunEnd end = renderTune(SNDFile, request);
        std::fclose(SNDFile);
        return end;
    }

    std::string reason;
    host::SoundingNotes notes;  // outlives the machine that reports to it
    std::unique_ptr<host::LiveMachine> live = host::openLiveMachine(reason);
    if (!live) {
        std::fclose(SNDFile);
        std::fprintf(stderr, "play: %s\n", reason.c_str());
        return {kExitFailure};
    }
    host::StatusLine status_line(stderr, host::StatusLine::Mode::Live, tuneLengthNs(SNDFile));
    live->setSoundObservers(&notes, &notes);
    status_line.setNoteSource(
        [&](machine::Nanoseconds at) { return notes.namesAt(at, adlibPlay); });
    live->setTimeListener([&](machine::Nanoseconds elapsed) { status_line.update(elapsed); });
    platform::installMachine(live.get());
    RunEnd end{playLive(*live, status_line, SNDFile), live->stoppingSignal()};
    if (end.stopping_signal != 0)
        end.exit_status = signals::exitStatusForSignal(end.stopping_signal);
    status_line.clear();
    platform::installMachine(nullptr);
    live.reset();  // restores the terminal
    std::fclose(SNDFile);
    return end;
}

}  // namespace

// Nothing is thrown past here: a failure is one line on standard error and status 1.
int main(int argc, char** argv) {
    try {
        const RunEnd end = run(argc, argv);
        if (end.stopping_signal != 0) {
            std::fflush(nullptr);  // a death skips the flush that exit() does
            signals::dieBySignal(end.stopping_signal);
        }
        return end.exit_status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "play: %s\n", error.what());
    } catch (...) {
        std::fputs("play: unexpected failure\n", stderr);
    }
    return kExitFailure;
}
