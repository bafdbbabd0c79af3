#pragma once
// Preparing the FM chip for the player: one built-in instrument on channels 0 to 2.
#include "adlib/adlib.h"

// The player's instrument, the same on all three channels.
extern const FMInstrument lowInst;

// Resets the chip and loads lowInst, at full carrier volume, into channels 0, 1 and 2.
void initSoundcard();
