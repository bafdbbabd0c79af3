#pragma once
// The DOS runtime's hardware routines, as the FM driver and the player call them.
// They live in a namespace because clock() would clash with the C library's.
#include <cstdint>

#include "platform/pc_hardware.h"

namespace platform {

constexpr int kLowestSpeakerHz = 19;  // below this the divisor would not fit 16 bits

void outportb(uint16_t port, uint8_t value);
uint8_t inportb(uint16_t port);
void sound(uint16_t hz);  // hz below kLowestSpeakerHz leaves the speaker as it is
void nosound();
void delay(uint16_t ms);
int kbhit();
int32_t clock();

}  // namespace platform
