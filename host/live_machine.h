#pragma once
// The live PC: the software PC played through an audio device, keys from the terminal.
//
// Emulated time runs ahead of what is heard by a lead of a few hundred ms: the audio is
// rendered in bursts into the device's queue, and between bursts the machine sleeps in
// poll() on the terminal and the stop-signal pipe, so a key or a stop signal is noticed at
// once (playback then stops and the queue is dropped). A loop that waits on the clock sees
// it rise at the wall clock's pace, a burst at a time.
#include "host/audio_output.h"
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
    // The tune ended by itself: wait until the queued audio (the last note's tail) has
    // played; a key or a stop signal cuts this short as well.
    virtual void drain() = 0;
    // The number of the signal (SIGINT, SIGTERM, ...) that stopped playback, or 0.
    virtual int stoppingSignal() const = 0;
    // Called after every delay with the time being heard: emulated time less what is still
    // queued and in the device's buffer (for a progress display). It never goes back.
    virtual void setTimeListener(std::function<void(machine::Nanoseconds)> listener) = 0;
    // Sees what the machine is given to sound (for naming the notes being played).
    virtual void setSoundObservers(machine::RegisterWriteObserver* fm,
                                   machine::SpeakerObserver* speaker) = 0;
    // Emulated time since start: how much audio has been rendered.
    virtual machine::Nanoseconds emulatedTime() const = 0;
    // How long until a register written now is heard: the audio still queued plus the
    // device's buffer.
    virtual machine::Nanoseconds outputLatency() const = 0;
};

// Opens the default audio device (SDL_AUDIODRIVER is honoured) and puts the terminal in
// single-key mode if standard input is one. On failure returns nullptr and a one-line
// reason; nothing has been played and the terminal is untouched.
std::unique_ptr<LiveMachine> openLiveMachine(std::string& reason);

// The same over a given audio output (the tests' stand-in devices).
std::unique_ptr<LiveMachine> openLiveMachine(std::unique_ptr<AudioOutput> output,
                                             std::string& reason);

}  // namespace host
