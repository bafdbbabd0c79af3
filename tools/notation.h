#pragma once
// The tune notation compiled by tunec: readable text for the three parts of an SND tune.
//
//   # Greensleeves (traditional)      '#' at the start of a word: comment to end of line
//   bar 96                            bar length in ticks; every '|' checks the bar it closes
//   quarter 32                        ticks of a quarter note, for named lengths (at the start: 32)
//   tempo 104                         the same by beats a minute: quarter 32 (the nearest whole)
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
// A byte-order mark at the very start is skipped. Every fault is reported with its line (a
// refused word is skipped and reading goes on); bars are numbered from a part's first '|'.
//
// The words `part`, `len`, `quarter`, `tempo` and `bar` each take the word that follows them. The
// bar check (skipped while `bar` is 0, as at the start) counts from the previous '|', so a pickup
// before a part's first '|' and the notes after its last '|' are not checked. Each part is
// given once, all three must be present and none may be empty.
//
// A pitch is stored as the divisor at which the player sounds closest to it in equal
// temperament: the player plays 99320 / divisor Hz in integer division. Divisors outside
// 16..1023 (pitches below G2 or above G8) are refused. `%254` gives the divisor itself
// (0 to 1023), for a pitch that no name stores.
//
// Layout directives, for files laid out otherwise than tunec does by default (the
// decompiler writes them; a tune written by hand needs none):
//   trailer 0000000000   this part's trailer: none, or 1 to 5 bytes in hex (default 5 zeros);
//                        a part with a stated trailer may hold no notes
//   unused 40:f0:7f      the next record's bits that hold no divisor, in hex: ORed into
//                        noteHi (bits 6-7; 00 for a rest), noteLo (bits 4-7; any for a rest)
//                        and the fifth byte. A divisor below 16 needs bit 6 or 7 of noteHi.
//   gap 0102...          bytes between the header and part 1, in hex (each line adds more)
//   tail 0102...         bytes after part 3, in hex (each line adds more)
//   offsets unsigned     offsets may reach 65535, as the converter reads them; the player
//                        stops at once at an offset of 32768 or more
// A note length may also be 0 ticks, written as a number.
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
// The longest trailer a part can have: at 5 bytes or more the bytes are another record.
constexpr int kLongestTrailerBytes = 5;

// The bits of a record that hold no divisor: neither program reads them as a pitch.
struct UnusedBits {
    uint8_t high = 0;   // ORed into noteHi: 0x00, 0x40, 0x80 or 0xC0 (always 0 for a rest)
    uint8_t low = 0;    // ORed into noteLo: bits 4-7 for a tone, any bits for a rest
    uint8_t fifth = 0;  // the fifth byte, maxNoteLo
    bool operator==(const UnusedBits&) const = default;
};

struct TuneNote {
    uint16_t ticks;
    bool rest;
    uint16_t divisor;  // 0 for a rest
    UnusedBits unused = {};
};

// A `tempo` as written, and the quarter it set.
struct TempoSetting {
    int line;
    unsigned beats_per_minute;
    unsigned quarter;
};

struct Tune {
    std::array<std::vector<TuneNote>, kPartCount> parts;
    // What follows each part's records.
    std::array<std::vector<uint8_t>, kPartCount> trailers = {
        std::vector<uint8_t>(kSndTrailerBytes), std::vector<uint8_t>(kSndTrailerBytes),
        std::vector<uint8_t>(kSndTrailerBytes)};
    std::vector<uint8_t> gap;   // between the header and part 1
    std::vector<uint8_t> tail;  // after part 3, outside every part
    bool unsigned_offsets = false;
    std::vector<TempoSetting> tempos;  // for the summary
};

// One fault in the notation; line is 0 when it concerns the whole tune.
struct NotationFault {
    int line;
    std::string message;
};

// The faults found in the notation (at least one), in the order of the text; line and what()
// are the first one's. Past a thousand, faults are only counted, in more_faults.
class NotationError : public std::runtime_error {
public:
    NotationError(int line, const std::string& message)
        : NotationError(std::vector<NotationFault>{{line, message}}) {}
    explicit NotationError(std::vector<NotationFault> faults)
        : std::runtime_error(faults.at(0).message), line(faults[0].line),
          faults(std::move(faults)) {}
    int line;
    std::vector<NotationFault> faults;
    size_t more_faults = 0;
};

// What the player sounds for a divisor: the integer quotient 99320 / divisor.
int playerHz(unsigned divisor);

// The divisor whose player frequency is closest to hz (ties: the closer real quotient),
// whether or not it lies within 16..1023.
unsigned closestDivisor(double hz);

// Parses the notation; throws NotationError with every fault found.
Tune parseTune(std::string_view text);

// Total length of a part in ticks.
unsigned long partTicks(const std::vector<TuneNote>& part);

// The SND file: header, the gap, each part's records and its trailer, then the tail. Throws
// NotationError when an offset would pass its limit (32767, or 65535 with unsigned offsets).
std::vector<uint8_t> encodeSnd(const Tune& tune);
