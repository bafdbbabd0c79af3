#pragma once
// The player's main loop: the three parts of a tune in lockstep, one tick per pass.
#include <cstdint>
#include <cstdio>

#include "tunefile/tunefile.h"

// Output selection, set from the command line before playTune.
extern bool adlibPlay;    // parts 1-3 on FM channels 0-2
extern bool speakerPlay;  // part 1 on the PC speaker

// Milliseconds each pass waits: one tune tick.
constexpr int16_t delNum = kPlayerTickLength_ms;

// Plays the tune in SNDFile (open, positioned at its start) until a part runs out or a key
// is waiting; the key is left queued. Leaves the outputs silent and the file open.
void playTune(std::FILE* SNDFile);

// Silences what the selected outputs used: FM channels 0-2 keyed off and the chip reset,
// the speaker off. playTune ends with it; runTune calls it on an error.
void silenceOutputs();
