#pragma once
// Reading one note record of an open tune file, turning its divisor into hertz, and keying
// an FM channel on at the block and F-number for that pitch.
#include <cstdint>
#include <cstdio>

// The playing state of one part.
struct currentNoteType {
    float frequency;       // Hz of the current note; 0.0 for a rest
    int16_t durationLeft;  // ticks it still has to sound
};

// One block (octave) of the chip: below stopFreq its F-numbers fit 10 bits, and
// F-number = Hz * freqMult (freqMult = 2^(20 - block) / 49716, the chip's sample rate).
struct blockDataType {
    float stopFreq;
    float freqMult;
};

constexpr int kBlocks = 8;
extern const blockDataType blockData[kBlocks];

// Positions in the tune file are signed 16-bit. A part whose position leaves 0..32767 has
// ended: it is never sought, and a position never wraps back into the file.
constexpr int16_t kPastEnd = -1;
bool positionIsInFile(int16_t placer);

// The pitch of a record in Hz: the integer quotient of 99320 by the divisor; 0.0 for a rest
// and for a divisor of 0, which has no pitch. maxNoteLo takes no part.
float noteConvert(uint8_t noteHi, uint8_t noteLo, uint8_t maxNoteLo);

// Reads the record at placer into note and moves placer on by one record (or to kPastEnd
// when that would pass 32767). Bytes the file does not hold read as 0.
void readNote(std::FILE* SNDFile, currentNoteType& note, int16_t& placer);

// Keys voice on in the lowest block whose range holds freq; does nothing at or above the
// top of the last block.
void playFrequency(uint8_t voice, float freq);
