#pragma once
// The tune notation compiled by tunec: readable text for the three parts of an SND tune.
//
//   # Greensleeves (traditional)      '#' at the start of a word: comment to end of line
//   bar 96                            bar length in ticks; every '|' checks the bar it closes
//   part 1                            the notes that follow belong to part 1 (2, 3 likewise)
//   len 16                            default note length in ticks (at the start: 32)
//   A4 | C5:32 D5 E5:24 F5:8 E5 |     notes and rests, each with an optional ':ticks'
//   r:48 Bb3 F#3:8 r                  'r' is a rest
//
// A pitch is a letter A-G, an optional '#' (sharp) or 'b' (flat) and an octave 0-9, in
// scientific pitch notation: C4 is middle C, A4 is 440 Hz, Cb4 is B3. Lengths are tune
// ticks of 18 ms, 1 to 65535; a quarter note of 32 ticks lasts 0.576 s.
//
// The words `part`, `len` and `bar` each take the number that follows them. The bar check
// (skipped while `bar` is 0, as at the start) counts from the previous '|', so a pickup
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

constexpr int kPartCount = 3;
constexpr unsigned kLowestDivisor = 16;
constexpr unsigned kHighestDivisor = 1023;
constexpr int kPlayerHzNumerator = 99320;
constexpr double kSecondsPerTick = 0.018;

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
    NotationError(int line, const std::string& message)
        : std::runtime_error(message), line(line) {}
    int line;
};

// The MIDI number of a pitch name such as "C4", "F#3" or "Bb4" (C4 = 60), or -1.
int pitch_number(std::string_view name);

// Equal-tempered frequency of a MIDI number, A4 (69) = 440 Hz.
double pitch_hz(int number);

// What the player sounds for a divisor: the integer quotient 99320 / divisor.
int player_hz(unsigned divisor);

// The divisor whose player frequency is closest to hz (ties: the closer real quotient),
// whether or not it lies within 16..1023.
unsigned closest_divisor(double hz);

// Parses the notation; throws NotationError.
Tune parse_tune(std::string_view text);

// Total length of a part in ticks.
unsigned long part_ticks(const std::vector<TuneNote>& part);

// The SND file: header, then each part's records and a 2-byte trailer of value 0. Throws
// NotationError when an offset would reach 32768, beyond the player's signed positions.
std::vector<uint8_t> encode_snd(const Tune& tune);
