#pragma once
// The FM chip as the program sees it on its two ports: a register latch, a 256-byte
// register file, the two timers with their status byte, and the sound from the core.
//
// Registers the model handles itself (every other write goes to the core as it is):
//
//   reg        bits  meaning
//   ---------  ----  -------------------------------------------------------------------
//   0x01       5     waveform select enable: while 0 every operator sounds a sine
//   0x02       7-0   timer 1 preset; counts up every 80 us, overflows at 256, reloads
//   0x03       7-0   timer 2 preset; counts up every 320 us, overflows at 256, reloads
//   0x04       7     1: clear both timer flags; the other bits of this write are ignored
//              6     mask timer 1: its overflow never sets its flag
//              5     mask timer 2
//              1     1: start timer 2 (a stopped timer loads its preset), 0: stop it
//              0     1: start timer 1, 0: stop it
//   0xE0-0xF5  1-0   operator waveform; reaches the core only while 0x01 bit 5 is set
//
//   status (read of port 0x388)
//   bit 7      either timer flag is set
//   bit 6      timer 1 flag
//   bit 5      timer 2 flag
//   bits 4-0   always 0
#include <array>
#include <cstddef>
#include <cstdint>

#include "machine/emulated_time.h"
#include "machine/opl_core.h"
#include "platform/pc_hardware.h"  // the ports the chip answers on

namespace machine {

// One of the chip's two up-counters; it knows time only through advance().
struct FmTimer {
    Nanoseconds tick_ns;
    uint8_t preset = 0;
    bool running = false;
    bool masked = false;
    bool flag = false;
    int count = 0;
    Nanoseconds since_tick_ns = 0;

    void start();
    void advance(Nanoseconds span);
};

class FmChip {
public:
    FmChip();

    void writePort(uint16_t port, uint8_t value);
    uint8_t readPort(uint16_t port) const;

    uint8_t selectedRegister() const { return selected_; }
    uint8_t registerValue(uint8_t reg) const { return registers_[reg]; }
    uint8_t status() const;

    // Lets emulated time pass for the timers.
    void advance(Nanoseconds span);
    // The chip's sound at kChipRateHz, from the state set by the writes so far. Until a
    // write reaches the core (the timer registers do not), the core is in its reset state,
    // whose output is exactly 0: then it is not run at all.
    void generate(int16_t* out, size_t count);
    // Whether a write has reached the core, so that it may sound.
    bool coreWritten() const { return core_written_; }
    // How many samples the core has been run for: 0 while it has never been written.
    int64_t coreSamplesGenerated() const { return core_samples_; }

private:
    void writeRegister(uint8_t reg, uint8_t value);
    void writeToCore(uint8_t reg, uint8_t value);
    void writeTest(uint8_t reg, uint8_t value);
    void writeTimer1Preset(uint8_t reg, uint8_t value);
    void writeTimer2Preset(uint8_t reg, uint8_t value);
    void writeTimerControl(uint8_t reg, uint8_t value);
    void writeWaveform(uint8_t reg, uint8_t value);

    struct Handler {
        uint8_t first_reg;
        uint8_t last_reg;
        void (FmChip::*write)(uint8_t reg, uint8_t value);
    };
    static const std::array<Handler, 5> kHandlers;

    OplCore core_;
    std::array<uint8_t, 256> registers_{};
    uint8_t selected_ = 0;
    bool waveform_select_enabled_ = false;
    bool core_written_ = false;
    int64_t core_samples_ = 0;
    FmTimer timer1_{80'000};   // 80 us per count (YM3812 data sheet)
    FmTimer timer2_{320'000};  // 320 us per count
};

}  // namespace machine
