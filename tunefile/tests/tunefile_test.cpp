#include "tunefile/tunefile.h"

#include <gtest/gtest.h>

#include <array>

namespace {

struct RecordCase {
    std::array<uint8_t, 5> bytes;
    uint16_t duration;
    unsigned divisor;
    bool rest;
};

TEST(TuneFile, DecodesNoteRecords) {
    const RecordCase cases[] = {
        {{0x10, 0x00, 0x0F, 0x0E, 0x7F}, 16, 254, false},  // fifth byte has no effect
        {{0x05, 0x00, 0x00, 0x0B, 0x00}, 5, 0x0B, true},   // rest: noteLo is not looked at
        {{0x01, 0x00, 0x40, 0x00, 0x00}, 1, 0, false},     // a tone with divisor 0
        {{0xFF, 0xFF, 0xCF, 0xF1, 0x00}, 0xFFFF, 0x0F1, false},  // bits 6-7 and 4-7 dropped
        {{0x34, 0x12, 0x3F, 0x0F, 0x00}, 0x1234, 1023, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "duration " << c.duration);
        const noteType note = decodeNote(c.bytes.data());
        EXPECT_EQ(note.duration, c.duration);
        EXPECT_EQ(note.noteHi, c.bytes[2]);
        EXPECT_EQ(note.noteLo, c.bytes[3]);
        EXPECT_EQ(note.maxNoteLo, c.bytes[4]);
        EXPECT_EQ(noteIsRest(note), c.rest);
        if (!c.rest) {
            EXPECT_EQ(noteDivisor(note), c.divisor);
        }
    }
}

TEST(TuneFile, HighBitsOfNoteHiDoNotChangeTheDivisor) {
    EXPECT_EQ(noteDivisor(noteType{0, 0xCF, 0x03, 0}), noteDivisor(noteType{0, 0x0F, 0x03, 0}));
}

TEST(TuneFile, DecodesTheHeaderLittleEndian) {
    const uint8_t bytes[] = {0x08, 0x00, 0x19, 0x00, 0x2A, 0x01, 0xFF, 0x80};
    const SNDHeader h = decodeHeader(bytes);
    EXPECT_EQ(h.firstPart, 8);
    EXPECT_EQ(h.secondPart, 0x19);  // three records and a 2-byte trailer: 8 + 17
    EXPECT_EQ(h.thirdPart, 0x12A);
    EXPECT_EQ(h.endOfMusic, 0x80FF);
}

}  // namespace
