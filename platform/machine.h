#pragma once
// The PC that the seven hardware routines reach. The DOS logic above this seam is unchanged;
// behind it stands a software model of the PC: live (audio device and terminal), file
// (renders into a sound file or a register log) or recording (tests).
#include <cstdint>

namespace platform {

class Machine {
public:
    virtual ~Machine() = default;

    // I/O port access: 0x388 (FM register select / status) and 0x389 (FM data).
    virtual void writePort(uint16_t port, uint8_t value) = 0;
    virtual uint8_t readPort(uint16_t port) = 0;

    // Timer channel 2 gated to the speaker, counting down from pitDivisor at 1193181 Hz.
    virtual void speakerOn(uint16_t pitDivisor) = 0;
    virtual void speakerOff() = 0;

    // Lets delay_ms of emulated time pass (and, on a live machine, as much wall time).
    virtual void delayMs(uint16_t delay_ms) = 0;

    // True while a keystroke waits; it is not consumed.
    virtual bool keyWaiting() = 0;

    // Timer ticks (18.2 a second) since the program started.
    virtual int32_t clockTicks() = 0;
};

// Routes the seven routines to machine until another is installed; nullptr restores the
// empty bus (writes vanish, reads give 0xFF, delays take no time, no key; its clock moves
// on a tick at every read, so that a wait on it ends).
void installMachine(Machine* machine);
Machine& installedMachine();

// Installs the machine while it lives and leaves the empty bus behind, also when what runs
// on it throws (or a fatal assertion ends a test early).
class InstalledMachine {
public:
    explicit InstalledMachine(Machine& machine) { installMachine(&machine); }
    ~InstalledMachine() { installMachine(nullptr); }
    InstalledMachine(const InstalledMachine&) = delete;
    InstalledMachine& operator=(const InstalledMachine&) = delete;
};

}  // namespace platform
