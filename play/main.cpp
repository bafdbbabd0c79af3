// play [-a] [-s] [-o FILE] tune.snd: plays a tune live on the emulated FM chip and/or PC
// speaker, or renders it into FILE (.wav, .flac or .vgm).
#include "host/live_machine.h"
#include "host/status_line.h"
#include "platform/machine.h"
#include "platform/platform.h"
#include "play/command_line.h"
#include "play/render.h"
#include "play/sequencer.h"
#include "play/soundcard.h"
#include "play/tune_length.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitSignalBase = 128;

// Plays the open tune on the installed live machine; returns the exit status.
int playLive(host::LiveMachine& live, host::StatusLine& status_line, std::FILE* SNDFile) {
    try {
        if (adlibPlay) initSoundcard();
        playTune(SNDFile);
        // A key stays queued and a stop signal shows as one, so this tells how it ended.
        if (platform::kbhit()) {
            live.stopNow();
        } else {
            // The tune ended by itself: the one place its natural end is handled (a fade-out
            // of the last pass belongs here, before the tail plays out).
            live.drain();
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
    int signal_number = live.stoppingSignal();
    return signal_number != 0 ? kExitSignalBase + signal_number : 0;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine command = parseCommandLine(argc, argv);
    if (!command.proceed) {
        std::fputs(command.message.c_str(), stdout);
        std::fputs(command.error.c_str(), stderr);
        return command.exitStatus;
    }
    adlibPlay = command.options.adlibPlay;
    speakerPlay = command.options.speakerPlay;

    std::FILE* SNDFile = std::fopen(command.options.fileName.c_str(), "rb");
    if (!SNDFile) {
        std::printf("Error opening file : %s\n", command.options.fileName.c_str());
        return kExitFailure;
    }

    if (!command.options.outputFile.empty()) {
        RenderRequest request{adlibPlay, speakerPlay, command.options.fileName,
                              command.options.outputFile};
        int status = renderTune(SNDFile, request);
        std::fclose(SNDFile);
        return status;
    }

    std::string reason;
    std::unique_ptr<host::LiveMachine> live = host::openLiveMachine(reason);
    if (!live) {
        std::fclose(SNDFile);
        std::fprintf(stderr, "play: %s\n", reason.c_str());
        return kExitFailure;
    }
    host::StatusLine status_line(stderr, host::StatusLine::Mode::Live, tuneLength_ns(SNDFile));
    live->setTimeListener([&](machine::Nanoseconds elapsed) { status_line.update(elapsed); });
    platform::installMachine(live.get());
    int status = playLive(*live, status_line, SNDFile);
    status_line.clear();
    platform::installMachine(nullptr);
    live.reset();  // restores the terminal
    std::fclose(SNDFile);
    return status;
}
