#include "play/note_reader.h"

#include "adlib/adlib.h"
#include "tunefile/tunefile.h"

#include <bit>
#include <cstdint>
#include <limits>

namespace {

constexpr blockDataType row(uint32_t stopFreqBits, uint32_t freqMultBits) {
    return {std::bit_cast<float>(stopFreqBits), std::bit_cast<float>(freqMultBits)};
}

// Fills bytes from the file at position, leaving 0 wherever the file holds nothing.
void readRecordAt(std::FILE* file, int16_t position, uint8_t (&bytes)[kNoteRecordSize]) {
    if (!positionIsInFile(position))
        return;
    if (std::fseek(file, position, SEEK_SET) != 0)
        return;
    std::fread(bytes, 1, kNoteRecordSize, file);
}

int16_t nextPosition(int16_t placer) {
    static_assert(kLargestPosition == std::numeric_limits<int16_t>::max());
    constexpr int16_t kLastStart = kLargestPosition - kNoteRecordSize;
    if (!positionIsInFile(placer) || placer > kLastStart)
        return kPastEnd;
    return static_cast<int16_t>(placer + kNoteRecordSize);
}

}  // namespace

// The bit patterns are the single-precision roundings of the rule above, written out so that
// the table holds exactly the same floats on every compiler.
const blockDataType blockData[kBlocks] = {
    row(0x42420373, 0x41A8BB05),  // 48.503368 Hz, 21.091318
    row(0x42C20373, 0x4128BB05),  // 97.006737 Hz, 10.545659
    row(0x43420373, 0x40A8BB05),  // 194.01347 Hz, 5.2728295
    row(0x43C20373, 0x4028BB05),  // 388.02695 Hz, 2.6364148
    row(0x44420373, 0x3FA8BB05),  // 776.05389 Hz, 1.3182074
    row(0x44C20373, 0x3F28BB05),  // 1552.1078 Hz, 0.65910369
    row(0x45420373, 0x3EA8BB05),  // 3104.2156 Hz, 0.32955185
    row(0x45C20373, 0x3E28BB05),  // 6208.4312 Hz, 0.16477592
};

bool positionIsInFile(int16_t placer) {
    return placer >= 0;
}

float noteConvert(uint8_t noteHi, uint8_t noteLo, uint8_t maxNoteLo) {
    noteType record{0, noteHi, noteLo, maxNoteLo};
    if (noteIsRest(record))
        return 0.0f;
    auto divisor = static_cast<int32_t>(noteDivisor(record));
    // noteHi 0x40, 0x80 or 0xC0 over noteLo 0 is a tone of divisor 0: played as a rest.
    if (divisor == 0)
        return 0.0f;
    return static_cast<float>(kPlayerHzNumerator / divisor);
}

void readNote(std::FILE* SNDFile, currentNoteType& note, int16_t& placer) {
    uint8_t bytes[kNoteRecordSize] = {};
    readRecordAt(SNDFile, placer, bytes);
    noteType record = decodeNote(bytes);
    note.durationLeft = static_cast<int16_t>(record.duration);
    note.frequency = noteConvert(record.noteHi, record.noteLo, record.maxNoteLo);
    placer = nextPosition(placer);
}

void playFrequency(uint8_t voice, float freq) {
    for (int16_t block = 0; block < kBlocks; ++block) {
        if (blockData[block].stopFreq > freq) {
            // The product of two floats is exact in double, so the truncation sees it whole.
            auto fNum = static_cast<int16_t>(static_cast<double>(freq) *
                                             static_cast<double>(blockData[block].freqMult));
            FMKeyOn(voice, fNum, block);
            return;
        }
    }
}
