#pragma once
// The PC's fixed hardware facts that the DOS code relies on: where the FM chip answers, the
// timer's input clock, and the rate of the tick clock. The code above the seam (adlib/,
// platform/) uses them to drive the hardware; every machine behind the seam (machine/, host/)
// implements them. Constants only, with no code to link, so that machine/ may include this
// one header from above it without learning anything else about the layers that call it.
#include <cstdint>

namespace platform {

// The FM chip of an AdLib or Sound Blaster card.
constexpr uint16_t kFmSelectPort = 0x388;  // write: select a register; read: the status byte
constexpr uint16_t kFmDataPort = 0x389;    // write: the selected register

// The input clock of the timer that drives the speaker: 14.31818 MHz / 12. Timer channel 2
// sounds kPitClockHz / divisor Hz.
constexpr uint32_t kPitClockHz = 1193181;

// The tick clock the runtime's clock() reports runs at 18.2 ticks a second, kept as the
// whole ratio 91 ticks per 5 s so that tick counts come out exact.
constexpr int64_t kClockTicksPerPeriod = 91;
constexpr int64_t kClockPeriod_ms = 5000;

}  // namespace platform
