#pragma once
// Tune-to-MIDI conversion: the three parts of the loaded SND image become three tracks.
//
// Part n (0, 1, 2) runs from the header offset at byte 2n up to 5 bytes before the offset at
// byte 2n + 2, in unsigned 16-bit arithmetic; every 5-byte record in that range becomes a note
// on and a note off on channel n, lasting duration * 6 MIDI ticks (192 per quarter note).
//
// The image is never read outside its bytes: a record is converted only when all four bytes
// it uses lie inside snddata, and a part stops at the first one that does not. A header that
// the image cuts short gives empty tracks.
#include <cstdint>
#include <functional>
#include <vector>

#include "midi/midi_output.h"
#include "tunefile/tunefile.h"

// The loaded input file; write_midi reads only this.
extern std::vector<uint8_t> snddata;

// Program number of each track.
extern const uint8_t instr[3];

constexpr int kMidiTicksPerTuneTick = 6;
constexpr int kToneVelocity = 100;

// Calls visit for every record of part n (0, 1, 2) that the conversion reads, in order, by
// the rules above; maxNoteLo is given as 0 (it plays no part and may lie past the image).
void for_each_converted_record(int n, const std::function<void(const noteType&)>& visit);

// log10 of one equal-tempered semitone, log10(2^(1/12)).
double semitone_log10();

// MIDI key of a tone with divisor 1..1023: 12 * log2(111860 / divisor) - 48, rounded half up,
// at most 127. ll is semitone_log10().
int divisor_key(unsigned divisor, double ll);

// Writes the whole MIDI file for snddata to f.
void write_midi(midi_output& f);
