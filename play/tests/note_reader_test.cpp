// Divisor to hertz, hertz to block and F-number, and reading records from the file.
#include "play/note_reader.h"

#include "platform/platform.h"
#include "platform/recorded_test.h"
#include "tune_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using platform::RecordingMachine;

TEST(NoteConvert, QuotientOf99320ByTheDivisorInWholeHertz) {
    struct Case {
        uint8_t noteHi, noteLo, maxNoteLo;
        float hz;
    };
    const Case cases[] = {
        {0x0F, 0x0E, 0x7F, 391.0f},  // divisor 254; maxNoteLo takes no part
        {0x0F, 0x0E, 0x00, 391.0f},   {0x1F, 0x04, 0x00, 198.0f},  // 500
        {0x3F, 0x0F, 0x00, 97.0f},                                 // 1023
        {0x01, 0x00, 0x00, 6207.0f},                               // 16
        {0x24, 0x00, 0x00, 172.0f},                                // 576
        {0x40, 0x01, 0x00, 99320.0f},  // 1: noteHi 0x40 adds no bits but is not a rest
        {0xCF, 0xFE, 0x00, 391.0f},    // bits 6-7 of noteHi and 4-7 of noteLo take no part
        {0x00, 0x00, 0x00, 0.0f},      // a rest...
        {0x00, 0x0B, 0x00, 0.0f},      // ...whatever noteLo holds
        {0x40, 0x00, 0x00, 0.0f},      // divisor 0 sounds as a rest
        {0x80, 0xF0, 0x00, 0.0f},     {0xC0, 0x00, 0xFF, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(noteConvert(c.noteHi, c.noteLo, c.maxNoteLo), c.hz)
            << std::hex << int(c.noteHi) << " " << int(c.noteLo) << " " << int(c.maxNoteLo);
    }
}

TEST(BlockData, HoldsTheSinglePrecisionRoundingsOfTheRule) {
    for (int block = 0; block < kBlocks; ++block) {
        double multiplier = std::ldexp(1.0, 20 - block) / 49716.0;
        double top = 1023.0 * 49716.0 / std::ldexp(1.0, 20 - block);
        EXPECT_EQ(blockData[block].freqMult, static_cast<float>(multiplier)) << "block " << block;
        EXPECT_EQ(blockData[block].stopFreq, static_cast<float>(top)) << "block " << block;
    }
}

using FmPitchTest = platform::RecordedTest;

TEST_F(FmPitchTest, RegisterValuesPerDivisor) {
    struct Case {
        uint8_t noteHi, noteLo;
        uint8_t voice;
        const char* transcript;
    };
    const Case cases[] = {
        {0x0F, 0x0E, 0, "A0=03\nB0=32\n"},  // 254: 391 Hz, block 4, F-number 515
        {0x0F, 0x0E, 2, "A2=03\nB2=32\n"},
        {0x1F, 0x04, 1, "A1=0A\nB1=2E\n"},  // 500: 198 Hz, block 3, F-number 522
        {0x3F, 0x0F, 0, "A0=FE\nB0=27\n"},  // 1023: 97 Hz, just below block 1's top: 1022
        {0x24, 0x00, 0, "A0=8A\nB0=2B\n"},  // 576: 172 Hz, block 2, F-number 906
        {0x01, 0x00, 0, "A0=FE\nB0=3F\n"},  // 16: 6207 Hz, block 7, F-number 1022
        {0x00, 0x00, 0, "A0=00\nB0=20\n"},  // a rest: keyed on at F-number 0
        {0x00, 0x0B, 1, "A1=00\nB1=20\n"},
        {0x40, 0x00, 2, "A2=00\nB2=20\n"},  // divisor 0, as a rest
    };
    for (const Case& c : cases) {
        machine.clearEvents();
        playFrequency(c.voice, noteConvert(c.noteHi, c.noteLo, 0));
        EXPECT_EQ(machine.fmTranscript(), c.transcript)
            << std::hex << int(c.noteHi) << " " << int(c.noteLo) << " voice " << int(c.voice);
    }
}

TEST_F(FmPitchTest, DivisorsOneToFifteenAreAboveTheTableAndKeyNothingOn) {
    for (unsigned divisor = 1; divisor <= 15; ++divisor) {
        // noteHi 0x40 carries no divisor bits but keeps the record from being a rest.
        float hz = noteConvert(0x40, static_cast<uint8_t>(divisor), 0);
        EXPECT_GE(hz, 6208.0f) << "divisor " << divisor;
        playFrequency(0, hz);
    }
    EXPECT_TRUE(machine.events().empty());
}

TEST_F(FmPitchTest, BlockBoundariesAreExclusive) {
    playFrequency(0, blockData[0].stopFreq);  // not below block 0's top: block 1
    playFrequency(0, std::nextafter(blockData[0].stopFreq, 0.0f));
    playFrequency(0, blockData[7].stopFreq);  // nothing
    // 48.503368 * 10.545659 = 511.5; just below the top, 48.503365 * 21.091318 = 1022.99
    EXPECT_EQ(machine.fmTranscript(), "A0=FF\nB0=25\nA0=FE\nB0=23\n");
}

// --- readNote ------------------------------------------------------------------------------

TEST(ReadNote, DecodesTheRecordAtPlacerAndMovesOnFive) {
    TuneFile file({0xAA, 0xAA, 0x10, 0x00, 0x0F, 0x0E, 0x7F, 0x05, 0x00, 0x00, 0x0B, 0x00});
    currentNoteType note{1.0f, 7};
    int16_t placer = 2;
    readNote(file.get(), note, placer);
    EXPECT_EQ(note.durationLeft, 16);
    EXPECT_EQ(note.frequency, 391.0f);
    EXPECT_EQ(placer, 7);
    readNote(file.get(), note, placer);  // a rest moves on just the same
    EXPECT_EQ(note.durationLeft, 5);
    EXPECT_EQ(note.frequency, 0.0f);
    EXPECT_EQ(placer, 12);
}

TEST(ReadNote, DurationIsSigned) {
    struct Case {
        uint8_t low, high;
        int16_t durationLeft;
    };
    for (Case c : {Case{0xFF, 0xFF, -1}, Case{0x00, 0x80, -32768}, Case{0xFF, 0x7F, 32767},
                   Case{0x00, 0x00, 0}}) {
        TuneFile file({c.low, c.high, 0x0F, 0x0E, 0x00});
        currentNoteType note{0.0f, 0};
        int16_t placer = 0;
        readNote(file.get(), note, placer);
        EXPECT_EQ(note.durationLeft, c.durationLeft);
    }
}

TEST(ReadNote, BytesTheFileDoesNotHoldReadAsZero) {
    struct Case {
        std::vector<uint8_t> bytes;
        int16_t placer;
        int16_t durationLeft;
        float frequency;
    };
    const std::vector<Case> cases = {
        {{0x03, 0x00, 0x0F}, 0, 3, 413.0f},   // noteLo missing: divisor 240
        {{0x03, 0x00}, 0, 3, 0.0f},           // noteHi missing: a rest
        {{0x34}, 0, 0x34, 0.0f},              // half a duration
        {{0x01, 0x02, 0x03}, 3, 0, 0.0f},     // placer at the end of the file
        {{0x01, 0x02, 0x03}, 1000, 0, 0.0f},  // far past it
    };
    for (const Case& c : cases) {
        TuneFile file(c.bytes);
        currentNoteType note{5.0f, 9};
        int16_t placer = c.placer;
        readNote(file.get(), note, placer);
        EXPECT_EQ(note.durationLeft, c.durationLeft) << "placer " << c.placer;
        EXPECT_EQ(note.frequency, c.frequency) << "placer " << c.placer;
        EXPECT_EQ(placer, c.placer + 5);
    }
}

TEST(ReadNote, PositionsNeverWrapOrGoNegative) {
    TuneFile file({0x10, 0x00, 0x0F, 0x0E, 0x00});
    struct Case {
        int16_t placer, next;
    };
    for (Case c : {Case{32762, 32767}, Case{32763, kPastEnd}, Case{32767, kPastEnd},
                   Case{-32768, kPastEnd}, Case{-5, kPastEnd}, Case{kPastEnd, kPastEnd}}) {
        currentNoteType note{5.0f, 9};
        int16_t placer = c.placer;
        readNote(file.get(), note, placer);
        EXPECT_EQ(placer, c.next) << "from " << c.placer;
        // Nothing lies there, least of all the record at 0 that a failed seek would leave.
        EXPECT_EQ(note.durationLeft, 0) << "from " << c.placer;
        EXPECT_EQ(note.frequency, 0.0f) << "from " << c.placer;
    }
}

}  // namespace
