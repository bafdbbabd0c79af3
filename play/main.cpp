// play [-a] [-s] tune.snd: plays a tune live on the emulated FM chip and/or PC speaker.
#include "host/live_machine.h"
#include "platform/machine.h"
#include "platform/platform.h"
#include "play/command_line.h"
#include "play/sequencer.h"
#include "play/soundcard.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitSignalBase = 128;

// Plays the open tune on the installed live machine; returns the exit status.
int playLive(host::LiveMachine& live, std::FILE* SNDFile) {
    try {
        if (adlibPlay) initSoundcard();
        playTune(SNDFile);
        // A key stays queued and a stop signal shows as one, so this tells how it ended.
        if (platform::kbhit()) {
            live.stopNow();
        } else {
            live.drain();
        }
    } catch (const std::exception& error) {
        try {
            silenceOutputs();
            live.stopNow();
        } catch (const std::exception&) {
            // The machine failed again; the terminal is still restored when it is destroyed.
        }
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
        return command.exitStatus;
    }
    adlibPlay = command.options.adlibPlay;
    speakerPlay = command.options.speakerPlay;

    std::FILE* SNDFile = std::fopen(command.options.fileName.c_str(), "rb");
    if (!SNDFile) {
        std::printf("Error opening file : %s\n", command.options.fileName.c_str());
        return kExitFailure;
    }

    std::string reason;
    std::unique_ptr<host::LiveMachine> live = host::openLiveMachine(reason);
    if (!live) {
        std::fclose(SNDFile);
        std::fprintf(stderr, "play: %s\n", reason.c_str());
        return kExitFailure;
    }
    platform::installMachine(live.get());
    int status = playLive(*live, SNDFile);
    platform::installMachine(nullptr);
    live.reset();  // restores the terminal
    std::fclose(SNDFile);
    return status;
}
