#pragma once
// One FM register write as the driver paces it (select, 6 status reads, data, 35 status reads),
// made straight on a machine so a bench can drive a bare software PC as well as a live one.
#include <cstdint>

constexpr uint16_t kFmSelectPort = 0x388;
constexpr uint16_t kFmDataPort = 0x389;

template <class Machine> void writePacedRegister(Machine& pc, uint8_t reg, uint8_t value) {
    pc.writePort(kFmSelectPort, reg);
    for (int i = 0; i < 6; ++i)
        pc.readPort(kFmSelectPort);
    pc.writePort(kFmDataPort, value);
    for (int i = 0; i < 35; ++i)
        pc.readPort(kFmSelectPort);
}
