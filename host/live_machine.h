#pragma once
// The live PC: the software PC played through an audio device, keys from the terminal.
//
// Emulated time runs ahead of what is heard by a lead of a few hundred ms: the audio is
// rendered in bursts into the device's queue, and between bursts the machine sleeps in
// poll() on the terminal and the stop-signal pipe, so a key or a stop signal is noticed at
// once (playback then stops and the queue is dropped). A loop that waits on the clock sees
// it rise at the wall clock's pace, a burst at a time.
#include "host/audio_output.h"
#include "host/software_pc_machine.h"

#include <poll.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace host {

// Its stoppingSignal() is that of the terminal's stop signals; the time listener is told the
// time being heard: emulated time less what is still queued, in the device's buffer, and
// taken by the device but not yet played (a sound server's sink). It never goes back.
class LiveMachine : public SoftwarePcMachine {
public:
    ~LiveMachine() override = default;

    // Playback was stopped early by a key or a signal: silence at once, drop queued audio.
    virtual void stopNow() = 0;
    // The tune ended by itself: wait until the queued audio (the last note's tail) has
    // played; a key or a stop signal cuts this short as well.
    virtual void drain() = 0;
    // How long until a register written now is heard: the audio still queued, the device's
    // buffer, and what the device took and has not yet played.
    virtual machine::Nanoseconds outputLatency() const = 0;

protected:
    using SoftwarePcMachine::SoftwarePcMachine;
};

// The live machine's time: the wall clock and a sleep that a readable descriptor ends early;
// tests give their own, so that they wait for nothing in real time.
struct LiveClock {
    // Sleeps for span or until one of fds is readable, as ppoll() does and returns.
    static int ppollFor(pollfd* fds, nfds_t count, std::chrono::nanoseconds span);

    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    std::function<int(pollfd* fds, nfds_t count, std::chrono::nanoseconds span)> sleep = ppollFor;
};

// Opens the live output (see openAudioOutput), which a sound server's mixer lists under the
// program's own name (a program's own sound, not a file's), and puts the terminal in
// single-key mode if standard input is one. On failure returns nullptr and a one-line
// reason; nothing has been played and the terminal is untouched.
std::unique_ptr<LiveMachine> openLiveMachine(std::string& reason);

// The same over a given audio output and clock (the tests' stand-in devices and time).
std::unique_ptr<LiveMachine> openLiveMachine(std::unique_ptr<AudioOutput> output,
                                             std::string& reason, LiveClock clock = {});

}  // namespace host
