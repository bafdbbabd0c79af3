#pragma once
// Note names in scientific pitch notation (C4 is middle C, A4 is 440 Hz), in the one form
// that both the tune notation reads and the status line shows: a letter A-G, an optional
// '#' (sharp) or 'b' (flat), and an octave 0-9. Numbers are MIDI key numbers (C4 = 60).
#include <string>
#include <string_view>

// The number of a name such as "C4", "F#3" or "Bb4", or -1.
int pitchNumber(std::string_view name);

// The name of a number from C0 (12) to B9 (131), with sharps for the black keys, so that
// pitchNumber(pitchName(n)) == n; "?" outside that range.
std::string pitchName(int number);

// Equal-tempered frequency of a number, A4 (69) = 440 Hz.
double pitchHz(int number);

// The number whose equal-tempered frequency is nearest to hz on a log scale (ties upward);
// -1 when hz is not above 0.
int nearestPitchNumber(double hz);
