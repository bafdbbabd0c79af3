#pragma once
// One FM register write as the driver paces it (select, 6 status reads, data, 35 status reads),
// made straight on a machine so a bench can drive a bare software PC as well as a live one.
#include <cstdint>

#include "platform/pc_hardware.h"

template <class Machine> void writePacedRegister(Machine& pc, uint8_t reg, uint8_t value) {
    pc.writePort(platform::kFmSelectPort, reg);
    for (int i = 0; i < 6; ++i)
        pc.readPort(platform::kFmSelectPort);
    pc.writePort(platform::kFmDataPort, value);
    for (int i = 0; i < 35; ++i)
        pc.readPort(platform::kFmSelectPort);
}
