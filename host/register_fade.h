#pragma once
// A fade to silence written as register writes, for a register log that holds no sound to
// scale: between start and end the total level of every operator that reaches the output
// (each carrier, and the modulator of a channel in additive mode) is raised by the
// attenuation of a raised-cosine fall, in the chip's steps of 0.75 dB, up to the most it
// takes (47.25 dB) at end. It stands in front of the log: the writes it is given are passed
// on, a level write in the fade with the level faded, and as time passes it adds the level
// writes that carry the fade on.
#include "machine/emulated_time.h"
#include "machine/software_pc.h"

#include <array>
#include <cstdint>

namespace host {

class RegisterFade final : public machine::RegisterWriteObserver {
public:
    RegisterFade(machine::RegisterWriteObserver& log, machine::Nanoseconds start,
                 machine::Nanoseconds end);

    void registerWritten(machine::Nanoseconds at, uint8_t reg, uint8_t value) override;
    // Time has moved on to at: the levels are brought to the fade's step there.
    void timePassed(machine::Nanoseconds at);

    // The attenuation added at time at, in the chip's 0.75 dB steps (0 to 63).
    int stepsAt(machine::Nanoseconds at) const;

private:
    static constexpr int kOperatorSlots = 0x16;  // level registers 0x40 to 0x55
    static constexpr int kChannels = 9;

    bool reachesOutput(int slot) const;
    uint8_t fadedLevel(int slot, int steps) const;

    machine::RegisterWriteObserver& log_;
    machine::Nanoseconds start_;
    machine::Nanoseconds end_;
    std::array<uint8_t, kOperatorSlots> level_{};  // as the tune wrote them
    std::array<uint8_t, kOperatorSlots> sent_{};   // as the log has them
    std::array<bool, kOperatorSlots> written_{};   // only these are faded
    std::array<bool, kChannels> additive_{};
};

}  // namespace host
