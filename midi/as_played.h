#pragma once
// The tune as play sounds it, as a MIDI file (scorewright --as-played).
//
// The same records as write_midi (convert.h), in a file of the same header chunk, but timed
// and tuned like the player: a tempo of 576000 us per quarter note makes each of the 6 MIDI
// ticks of a tune tick 3 ms, so a tune tick lasts the player's 18 ms pass; a note lasts the
// passes the player holds it for (notePasses); a tone sounds at the player's integer
// frequency, as the nearest key and, when that key is off by more than 5 cents, a pitch bend.
//
//   track chunk n = 0, 1, 2 (channel n), after "MTrk" and its length
//   +----------------------+-------------------------------------------------------------+
//   | 00 FF 03 06 "Part "  | track name "Part 1" to "Part 3"                             |
//   | 00 FF 51 03 08 CA 00 | tempo, 576000 us per quarter note (track 0 only)            |
//   | 00 C0+n instr[n]     | program change                                              |
//   | 00 B0+n 65 00        | RPN 0, the pitch bend range, selected (MSB, LSB),           |
//   | 00 B0+n 64 00        |                                                             |
//   | 00 B0+n 06 02        | set to 2 semitones                                          |
//   | 00 B0+n 26 00        | and 0 cents,                                                |
//   | 00 B0+n 65 7F        | then deselected (RPN null), so that no later data entry     |
//   | 00 B0+n 64 7F        | can change it                                               |
//   | t  E0+n lsb msb      | pitch bend, before a tone that needs another than the last  |
//   | t  90+n key 64       | note on (t: the silence before it; 00 after a bend)         |
//   | ticks 80+n key 00    | note off                                                    |
//   | t  FF 2F 00          | end of track (t: the silence at the part's end)             |
//   +----------------------+-------------------------------------------------------------+
//
// A rest, a tone of divisor 0 (which the player plays as a rest) and a tone whose nearest key
// lies above 127 (divisors 1 to 7, 14188 Hz and up) write no events: their time goes into
// the next event's delta. Should that delta pass kLargestDelta, an empty text event
// (t FF 01 00) carries the time so far.
#include <cstdint>
#include <optional>

#include "midi/midi_output.h"

// A tone as a key and a 14-bit pitch bend (8192: none; 8192 +- 4096 per semitone).
struct sounding_pitch {
    int key;
    int bend;
    bool operator==(const sounding_pitch&) const = default;
};

constexpr int kNoBend = 8192;

// The pitch of a tone of this divisor in the player, or nothing when the divisor gives no
// sound there (0) or no MIDI key can reach it (1 to 7).
std::optional<sounding_pitch> played_pitch(unsigned divisor);

// Writes the whole as-played MIDI file for snddata to f.
void write_midi_as_played(midi_output& f);
