#pragma once
// The live PC: the software PC played through the default audio device, keys from the
// terminal, emulated time kept level with the wall clock.
#include "machine/software_pc.h"
#include "platform/machine.h"

#include <functional>
#include <memory>
#include <string>

namespace host {

class LiveMachine : public platform::Machine {
public:
    ~LiveMachine() override = default;

    // Playback was stopped early by a key or a signal: silence at once, drop queued audio.
    virtual void stopNow() = 0;
    // The tune ended by itself: wait until the queued audio (the last note's tail) has played.
    virtual void drain() = 0;
    // The number of the signal (SIGINT, SIGTERM) that stopped playback, or 0.
    virtual int stoppingSignal() const = 0;
    // Called after every delay with the emulated time since start (for a progress display).
    virtual void setTimeListener(std::function<void(machine::Nanoseconds)> listener) = 0;
    // Sees what the machine is given to sound (for naming the notes being played).
    virtual void setSoundObservers(machine::RegisterWriteObserver* fm,
                                   machine::SpeakerObserver* speaker) = 0;
    // How long until a register written now is heard: the audio still queued plus the
    // device's buffer. 0 where unknown.
    virtual machine::Nanoseconds outputLatency() const { return 0; }
};

// Opens the default audio device (SDL_AUDIODRIVER is honoured) and puts the terminal in
// single-key mode if standard input is one. On failure returns nullptr and a one-line
// reason; nothing has been played and the terminal is untouched.
std::unique_ptr<LiveMachine> openLiveMachine(std::string& reason);

}  // namespace host
