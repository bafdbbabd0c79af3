#pragma once
// The SND tune layout, shared by the converter and the player.
//
// All numbers are little-endian; offsets count bytes from the start of the file.
//
//   header, 8 bytes at offset 0          note record, 5 bytes
//   +------+------------+                +------+-----------+---------------------------+
//   | 0-1  | firstPart  |                | 0-1  | duration  | ticks                     |
//   | 2-3  | secondPart | (= end of 1)   | 2    | noteHi    | bits 0-5: divisor 9..4;   |
//   | 4-5  | thirdPart  | (= end of 2)   |      |           | whole byte 0: a rest      |
//   | 6-7  | endOfMusic | (= end of 3)   | 3    | noteLo    | bits 0-3: divisor 3..0    |
//   +------+------------+                | 4    | maxNoteLo | unused                    |
//                                        +------+-----------+---------------------------+
//
// A part is N records followed by a trailer of at least kPartTrailerBytes. This module only
// decodes and encodes bytes in memory; it never touches a file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int kSndHeaderSize = 8;
constexpr int kNoteRecordSize = 5;
constexpr int kPartCount = 3;

// The player reads a part's records at every position up to kPartTrailerBytes before the
// following part's offset, so the record that starts at the trailer sounds for one pass,
// the part's last. The format needs only these 2 bytes; tunec writes a whole all-zero
// record there (kSndTrailerBytes, tools/notation.h), so that this last pass is a rest of
// its own rather than 2 trailer bytes read with the next part's first 3.
constexpr int kPartTrailerBytes = 2;

// The player keeps positions in signed 16 bits: a part whose offset, or whose following
// offset, lies past kLargestPosition (at 32768 or more) ends after its first pass, and no
// record is read from further into the file than kLargestPosition + kNoteRecordSize bytes.
constexpr int32_t kLargestPosition = 0x7FFF;

// What the fields mean to the player: a tune tick lasts one pass of its loop, and a tone
// sounds at the integer quotient of kPlayerHzNumerator by its divisor.
constexpr int kPlayerTickLength_ms = 18;
constexpr int32_t kPlayerHzNumerator = 99320;

// The passes of the player's loop that a note of this duration sounds for. The player keeps
// the duration as a signed 16-bit count, decremented after each pass: d from 1 to 0x7FFF
// lasts d passes, 0x8000 (-32768, which the decrement wraps to 32767) lasts 32768, and 0 or
// 0x8001 up (0 or below) last one.
int32_t notePasses(uint16_t duration);

struct SNDHeader {
    uint16_t firstPart;
    uint16_t secondPart;
    uint16_t thirdPart;
    uint16_t endOfMusic;
};

struct noteType {
    uint16_t duration;
    uint8_t noteHi;
    uint8_t noteLo;
    uint8_t maxNoteLo;
};

// Reads a little-endian 16-bit value.
uint16_t readLe16(const uint8_t* bytes);

// Decodes the first kSndHeaderSize bytes.
SNDHeader decodeHeader(const uint8_t* bytes);

// Decodes the first kNoteRecordSize bytes.
noteType decodeNote(const uint8_t* bytes);

// The 10-bit pitch divisor: noteHi bits 0-5 above noteLo bits 0-3.
unsigned noteDivisor(const noteType& note);

// A record of duration ticks whose noteDivisor is divisor (0..1023), maxNoteLo 0: the
// inverse of noteDivisor. Below 16 the divisor leaves noteHi 0, so 0 gives a rest, and so
// do 1 to 15: a tone needs at least divisor 16 written this way.
noteType noteWithDivisor(uint16_t duration, unsigned divisor);

// A rest is marked by the whole noteHi byte being 0; noteHi 0x40 with divisor 0 is a tone.
bool noteIsRest(const noteType& note);

// Appends value as two bytes, low byte first: the inverse of readLe16.
void appendLe16(std::vector<uint8_t>& bytes, uint16_t value);

// The bytes of a header and of a note record: the inverses of decodeHeader and decodeNote.
std::array<uint8_t, kSndHeaderSize> encodeHeader(const SNDHeader& header);
std::array<uint8_t, kNoteRecordSize> encodeNote(const noteType& note);

// A whole tune: the header that points at each part in turn, then the parts' bytes as given
// (each its records and its trailer). Offsets past 65535 wrap; callers that must stay within
// a limit check the result's size, which is endOfMusic.
std::vector<uint8_t> tuneOfParts(const std::array<std::vector<uint8_t>, kPartCount>& parts);

// Why a file of size bytes that starts with bytes cannot hold the tune its header describes:
// it is shorter than the header, a part starts inside the header or at or past the end of the
// file, or a part's following offset does not lie past its own. "" when the header fits.
// bytes holds the file's first min(size, kSndHeaderSize) bytes. Both programs still play or
// convert such a file as they always have; this only lets them say it looks wrong.
std::string tuneHeaderProblem(const uint8_t* bytes, size_t size);

// The warning line a program prints on standard error when tuneHeaderProblem finds one:
// "PROGRAM: warning: FILE does not look like an SND tune: PROBLEM\n".
std::string notATuneWarning(const std::string& program, const std::string& file,
                            const std::string& problem);
