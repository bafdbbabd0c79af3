#pragma once
// What a run's settings ask of the machine itself, below the player's logic: which outputs
// sound (--parts: part p on FM channel p - 1, part 1 also on the speaker) and the fade at
// the end of the last loop (--fade), for live play and every render alike.
#include "host/software_pc_machine.h"
#include "play/play_settings.h"
#include "play/tune_image.h"

// How long the whole run lasts unless a key stops it: every loop of the tune.
machine::Nanoseconds runLengthNs(const TuneImage& tune, const PlaySettings& settings);

// The outputs that may sound: the FM channels of the parts kept, the speaker with part 1.
machine::SoftwarePc::Sounding soundingOf(const PlaySettings& settings);

// Where the fade of a run of length run_ns begins: run_ns itself when there is none, 0 when
// it is longer than the run.
machine::Nanoseconds fadeStartNs(const PlaySettings& settings, machine::Nanoseconds run_ns);

// Sets the machine's outputs and its fade for a run of length run_ns.
void applyToMachine(const PlaySettings& settings, machine::Nanoseconds run_ns,
                    host::SoftwarePcMachine& pc);
