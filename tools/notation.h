#pragma once
// The tune notation compiled by tunec: readable text for the three parts of an SND tune.
//
//   # Greensleeves (traditional)      '#' at the start of a word: comment to end of line
//   bar 96                            bar length in ticks; every '|' checks the bar it closes
//   quarter 32                        ticks of a quarter note, for named lengths (at the start: 32)
//   part 1                            the notes that follow belong to part 1 (2, 3 likewise)
//   len e                             default note length, ticks or a name (at the start: 32)
//   A4 | C5:q D5 E5:e. F5:s E5 |      notes and rests, each with an optional ':length'
//   r:48 Bb3 F#3:8 r                  'r' is a rest
//   A4:q~e  A4:h~ | A4:q              '~' ties notes of one pitch into one note
//   |: A4 B4 [1 C5 :| [2 D5           a passage played twice, with optional endings
//
// A pitch is a letter A-G, an optional '#' (sharp) or 'b' (flat) and an octave 0-9, in
// scientific pitch notation: C4 is middle C, A4 is 440 Hz, Cb4 is B3.
//
// A length is a number of tune ticks of 18 ms, 1 to 65535, or a name: w (whole), h (half),
// q (quarter), e (eighth) or s (sixteenth), with one dot for 1.5 times its length or two for
// 1.75 times (q. q..). A named length is reckoned from `quarter` as it stands where the
// length is written (`len` keeps the ticks it stood for then) and must come out as whole
// ticks: at quarter 32, s is 8 ticks and e.. 28, but at quarter 20, s. (7.5) is refused.
//
// Ties: in `A4:q~A4:e` or `A4:q~e` (a length alone repeats the pitch), or a word ending in
// '~' that ties to the next note even across bar lines, the notes become one record with
// their lengths summed. Tied notes must have one pitch (or both be rests); a tie may not
// reach across a repeat mark or the end of a part.
//
// Repeats: `|:` ... `:|` plays the passage between them twice. Inside it, `[1` marks the
// start of a first ending, played only the first time; the `:|` after it must be followed
// by `[2`, which starts what is played after the second time. Repeats do not nest. The marks
// are not bar lines: the bar check counts the ticks as written, and `[2` takes up the count
// where `[1` found it.
//
// The words `part`, `len`, `quarter` and `bar` each take the word that follows them. The bar
// check (skipped while `bar` is 0, as at the start) counts from the previous '|', so a pickup
// before a part's first '|' and the notes after its last '|' are not checked. Each part is
// given once, all three must be present and none may be empty.
//
// A pitch is stored as the divisor at which the player sounds closest to it in equal
// temperament: the player plays 99320 / divisor Hz in integer division. Divisors outside
// 16..1023 (pitches below G2 or above G8) are refused.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pitch/pitch_names.h"
#include "tunefile/tunefile.h"

constexpr unsigned kLowestDivisor = 16;
constexpr unsigned kHighestDivisor = 1023;
// Each part ends with this many zero bytes; the player reads them as a last rest of one pass.
constexpr int kSndTrailerBytes = 5;

struct TuneNote {
    uint16_t ticks;
    bool rest;
    uint16_t divisor;  // 0 for a rest
};

struct Tune {
    std::array<std::vector<TuneNote>, kPartCount> parts;
};

// A fault in the notation; line is 0 when it concerns the whole tune.
class NotationError : public std::runtime_error {
public:
    NotationError(int line, const std::string& message) : std::runtime_error(message), line(line) {}
    int line;
};

// What the player sounds for a divisor: the integer quotient 99320 / divisor.
int player_hz(unsigned divisor);

// The divisor whose player frequency is closest to hz (ties: the closer real quotient),
// whether or not it lies within 16..1023.
unsigned closest_divisor(double hz);

// Parses the notation; throws NotationError.
Tune parse_tune(std::string_view text);

// Total length of a part in ticks.
unsigned long part_ticks(const std::vector<TuneNote>& part);

// The SND file: header, then each part's records and a 5-byte all-zero trailer. Throws
// NotationError when an offset would reach 32768, beyond the player's signed positions.
std::vector<uint8_t> encode_snd(const Tune& tune);
