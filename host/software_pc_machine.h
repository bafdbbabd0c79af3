#pragma once
// The software PC behind the seam, for the machines built on it (live and file): the
// port and speaker routines go straight to the software PC. How time passes, what counts as
// a key and which stop signals are taken are the deriving machine's.
#include "machine/software_pc.h"
#include "platform/machine.h"

#include <functional>
#include <utility>

namespace host {

class SoftwarePcMachine : public platform::Machine {
public:
    // Port and speaker routines: the software PC's own.
    void writePort(uint16_t port, uint8_t value) final { pc_.writePort(port, value); }
    uint8_t readPort(uint16_t port) final { return pc_.readPort(port); }
    void speakerOn(uint16_t pitDivisor) final { pc_.speakerOn(pitDivisor); }
    void speakerOff() final { pc_.speakerOff(); }

    // The stop signal (SIGINT, SIGTERM, SIGHUP or SIGQUIT) that stopped playback, or 0.
    virtual int stoppingSignal() const = 0;

    // Called after every delay with the time played so far (for a progress display); the
    // deriving machine tells which time that is.
    void setTimeListener(std::function<void(machine::Nanoseconds)> listener) {
        time_listener_ = std::move(listener);
    }
    // See what the machine is given to sound (a register log, the notes being played),
    // each observer on its own.
    void addRegisterWriteObserver(machine::RegisterWriteObserver* observer) {
        pc_.addRegisterWriteObserver(observer);
    }
    void addSpeakerObserver(machine::SpeakerObserver* observer) {
        pc_.addSpeakerObserver(observer);
    }

    // Which outputs sound, and a fade to silence (see machine::SoftwarePc).
    void setSounding(machine::SoftwarePc::Sounding sounding) { pc_.setSounding(sounding); }
    void setFadeOut(machine::Nanoseconds start, machine::Nanoseconds end) {
        pc_.setFadeOut(start, end);
    }

    // Emulated time since start: how much has been rendered.
    machine::Nanoseconds now() const { return pc_.now(); }

protected:
    // The sink is only written to once time moves on, so it may be a member of the deriving
    // machine, made after this base.
    explicit SoftwarePcMachine(machine::AudioSink* sink,
                               int output_rate_hz = machine::kOutputRateHz)
        : pc_(sink, output_rate_hz) {}

    void tellTime(machine::Nanoseconds played) {
        if (time_listener_)
            time_listener_(played);
    }

    machine::SoftwarePc pc_;

private:
    std::function<void(machine::Nanoseconds)> time_listener_;
};

}  // namespace host
