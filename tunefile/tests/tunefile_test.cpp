/*
 * Checks the byte layout of an SND tune in both directions: 5-byte note records, the 8-byte header
 * of little-endian offsets, and three parts laid end to end behind it. Most tests walk a table of
 * cases and name the current one with SCOPED_TRACE, so a failure tells which row broke. Expected
 * bytes are mostly written out by hand, because a round trip alone would pass if encoder and
 * decoder shared one mistake. The header checks compare whole message texts, so rewording a
 * message means changing the table too. The tests share no state and can run in any order.
 */
#include "tunefile/tunefile.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// The divisor is compared only when rest is false, so the 0x0B in the rest row is there for the
// reader and is not checked.
struct RecordCase {
    std::array<uint8_t, 5> bytes;
    uint16_t duration;
    unsigned divisor;
    bool rest;
};

// The divisor has ten bits: the low six of noteHi above the low four of noteLo, so 0x0F and 0x0E
// give 15 * 16 + 14 = 254. A rest is told by the whole noteHi byte being zero, before masking:
// 0x40 masks to 0 and still counts as a tone.
TEST(TuneFile, DecodesNoteRecords) {
    const RecordCase cases[] = {
        {{0x10, 0x00, 0x0F, 0x0E, 0x7F}, 16, 254, false},        // fifth byte has no effect
        {{0x05, 0x00, 0x00, 0x0B, 0x00}, 5, 0x0B, true},         // rest: noteLo is not looked at
        {{0x01, 0x00, 0x40, 0x00, 0x00}, 1, 0, false},           // a tone with divisor 0
        {{0xFF, 0xFF, 0xCF, 0xF1, 0x00}, 0xFFFF, 0x0F1, false},  // bits 6-7 and 4-7 dropped
        {{0x34, 0x12, 0x3F, 0x0F, 0x00}, 0x1234, 1023, false},
        // The high bits of noteHi do not change the divisor: both give 0xF3.
        {{0x00, 0x00, 0xCF, 0x03, 0x00}, 0, 0x0F3, false},
        {{0x00, 0x00, 0x0F, 0x03, 0x00}, 0, 0x0F3, false},
    };
    for (const auto& c : cases) {
        // std::hex stays in force for the bytes streamed after it; each is widened to unsigned, as
        // a uint8_t would print as a character.
        testing::Message record;
        record << "record" << std::hex;
        for (uint8_t byte : c.bytes)
            record << " " << unsigned(byte);
        SCOPED_TRACE(record);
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

// The count is taken after each pass as a signed 16-bit number. For 0x8000 one pass leaves 32767,
// which gives 32767 more, 32768 in all; that no longer fits int16_t, hence the int32_t.
TEST(TuneFile, NotePassesFollowTheSignedCountOfThePlayersLoop) {
    const struct {
        uint16_t duration;
        int32_t passes;
    } cases[] = {
        {1, 1},          {16, 16},    {0x7FFF, 0x7FFF}, {0, 1},  // runs out after its first pass
        {0x8000, 32768},               // -32768: the first decrement wraps it to 32767
        {0x8001, 1},     {0xFFFF, 1},  // negative: run out after their first pass
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "duration " << c.duration);
        EXPECT_EQ(notePasses(c.duration), c.passes);
    }
}

TEST(TuneFile, DecodesTheHeaderLittleEndian) {
    const uint8_t bytes[] = {0x08, 0x00, 0x19, 0x00, 0x2A, 0x01, 0xFF, 0x80};
    const SNDHeader h = decodeHeader(bytes);
    EXPECT_EQ(h.firstPart, 8);
    EXPECT_EQ(h.secondPart, 0x19);  // three records and a 2-byte trailer: 8 + 17
    EXPECT_EQ(h.thirdPart, 0x12A);
    // An offset with its top bit set must stay positive: 0x80FF is 33023, not a negative number.
    EXPECT_EQ(h.endOfMusic, 0x80FF);
}

// Serves two tests: one gives the note field by field, the other takes it from noteWithDivisor.
struct EncodedNoteCase {
    noteType note;
    std::array<uint8_t, kNoteRecordSize> bytes;
};

TEST(TuneFile, EncodesNoteRecordsAsDecodeNoteReadsThem) {
    const EncodedNoteCase cases[] = {
        {{16, 0x0F, 0x0E, 0x7F}, {0x10, 0x00, 0x0F, 0x0E, 0x7F}},
        {{5, 0x00, 0x0B, 0x00}, {0x05, 0x00, 0x00, 0x0B, 0x00}},
        {{1, 0x40, 0x00, 0x00}, {0x01, 0x00, 0x40, 0x00, 0x00}},
        {{0xFFFF, 0xCF, 0xF1, 0x80}, {0xFF, 0xFF, 0xCF, 0xF1, 0x80}},  // every byte kept whole
        {{0x1234, 0x3F, 0x0F, 0x00}, {0x34, 0x12, 0x3F, 0x0F, 0x00}},  // low byte first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "duration " << c.note.duration);
        EXPECT_EQ(encodeNote(c.note), c.bytes);
        // The encoded array is a temporary that lives until the end of this statement, long enough
        // for decodeNote to read through the pointer.
        const noteType back = decodeNote(encodeNote(c.note).data());
        EXPECT_EQ(back.duration, c.note.duration);
        EXPECT_EQ(back.noteHi, c.note.noteHi);
        EXPECT_EQ(back.noteLo, c.note.noteLo);
        EXPECT_EQ(back.maxNoteLo, c.note.maxNoteLo);
    }
}

TEST(TuneFile, EncodesTheHeaderAsDecodeHeaderReadsIt) {
    const SNDHeader h{8, 0x19, 0x12A, 0x80FF};
    const std::array<uint8_t, kSndHeaderSize> bytes = {0x08, 0x00, 0x19, 0x00,
                                                       0x2A, 0x01, 0xFF, 0x80};
    EXPECT_EQ(encodeHeader(h), bytes);
    const SNDHeader back = decodeHeader(encodeHeader(h).data());
    EXPECT_EQ(back.firstPart, h.firstPart);
    EXPECT_EQ(back.secondPart, h.secondPart);
    EXPECT_EQ(back.thirdPart, h.thirdPart);
    EXPECT_EQ(back.endOfMusic, h.endOfMusic);
}

// The leading 0xAA shows that appending keeps what is already there, and it puts both values at
// odd offsets, so readLe16 must cope with unaligned addresses.
TEST(TuneFile, AppendsLittleEndianValuesThatReadLe16ReadsBack) {
    std::vector<uint8_t> bytes = {0xAA};
    appendLe16(bytes, 0x1234);
    appendLe16(bytes, 0xFF00);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xAA, 0x34, 0x12, 0x00, 0xFF}));
    EXPECT_EQ(readLe16(&bytes[1]), 0x1234);
    EXPECT_EQ(readLe16(&bytes[3]), 0xFF00);
}

TEST(TuneFile, NoteWithDivisorIsTheInverseOfNoteDivisor) {
    const EncodedNoteCase cases[] = {
        {noteWithDivisor(16, 254), {0x10, 0x00, 0x0F, 0x0E, 0x00}},
        {noteWithDivisor(5, 0), {0x05, 0x00, 0x00, 0x00, 0x00}},  // a rest
        {noteWithDivisor(1, 1023), {0x01, 0x00, 0x3F, 0x0F, 0x00}},
        {noteWithDivisor(2, 16), {0x02, 0x00, 0x01, 0x00, 0x00}},  // the lowest tone
        {noteWithDivisor(3, 15), {0x03, 0x00, 0x00, 0x0F, 0x00}},  // noteHi 0: a rest
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "duration " << c.note.duration);
        EXPECT_EQ(encodeNote(c.note), c.bytes);
    }
    // Runs through the whole ten-bit range. Below 16 the upper six bits are zero, so noteHi is 0
    // and the note is a rest, though noteDivisor still returns the number put in.
    for (unsigned divisor = 0; divisor <= 1023; ++divisor) {
        const noteType note = noteWithDivisor(7, divisor);
        EXPECT_EQ(noteDivisor(note), divisor);
        EXPECT_EQ(noteIsRest(note), divisor < 16) << divisor;
        EXPECT_EQ(note.maxNoteLo, 0) << divisor;
    }
}

TEST(TuneFile, LaysPartsOutBehindAHeaderThatPointsAtEach) {
    // Part 1: three records and a 2-byte trailer, 17 bytes; parts 2 and 3: a trailer each.
    std::vector<uint8_t> first;
    for (unsigned divisor : {254u, 500u, 312u}) {
        const auto record = encodeNote(noteWithDivisor(4, divisor));
        first.insert(first.end(), record.begin(), record.end());
    }
    appendLe16(first, 0xFFFF);
    const std::vector<uint8_t> second = {0x01, 0x02};
    const std::vector<uint8_t> third = {0x03, 0x04};

    const std::vector<uint8_t> tune = tuneOfParts({first, second, third});
    // An assertion that ends the test, since the iterator ranges below would run outside a vector
    // of the wrong size.
    ASSERT_EQ(tune.size(), 8u + 17 + 2 + 2);
    const SNDHeader h = decodeHeader(tune.data());
    EXPECT_EQ(h.firstPart, 8);
    EXPECT_EQ(h.secondPart, 25);
    EXPECT_EQ(h.thirdPart, 27);
    // The end is an offset from the start of the file, one past the last byte: 8 + 17 + 2 + 2 =
    // 29.
    EXPECT_EQ(h.endOfMusic, 29);
    EXPECT_EQ(std::vector<uint8_t>(tune.begin() + 8, tune.begin() + 25), first);
    EXPECT_EQ(std::vector<uint8_t>(tune.begin() + 25, tune.begin() + 27), second);
    EXPECT_EQ(std::vector<uint8_t>(tune.begin() + 27, tune.end()), third);
    EXPECT_EQ(tuneHeaderProblem(tune.data(), tune.size()), "");
}

TEST(TuneFile, LaysEmptyPartsOutAtOneOffset) {
    const std::vector<uint8_t> tune = tuneOfParts({});
    EXPECT_EQ(tune, (std::vector<uint8_t>{8, 0, 8, 0, 8, 0, 8, 0}));
}

// The size is given apart from the bytes, so a row can claim a 4000-byte file with only its header
// in memory. tuneHeaderProblem must therefore read nothing beyond the first eight bytes.
struct HeaderCase {
    const char* what;
    std::vector<uint8_t> bytes;  // the file's first bytes
    size_t size;                 // the file's size
    std::string problem;
};

// Splits the offsets by hand rather than through encodeHeader, so an error there cannot hide one
// in the header check. 0x8000 becomes 0x00, 0x80.
std::vector<uint8_t> header(uint16_t first, uint16_t second, uint16_t third, uint16_t end) {
    return {uint8_t(first), uint8_t(first >> 8), uint8_t(second), uint8_t(second >> 8),
            uint8_t(third), uint8_t(third >> 8), uint8_t(end),    uint8_t(end >> 8)};
}

// A part ends where the next one starts, and part 3 at endOfMusic, which may lie past the file's
// end. Where several things are wrong, the earliest part is named: "MThd" puts part 1 at 0x544D,
// 21581, past 200 bytes, and that is reported although part 3 at 0 lies inside the header.
TEST(TuneFile, TellsWhenAHeaderCannotDescribeTheTuneAfterIt) {
    const HeaderCase cases[] = {
        {"parts of 17, 2 and 2 bytes", header(8, 25, 27, 29), 29, ""},
        {"bytes after the last part", header(8, 25, 27, 29), 4000, ""},
        {"part 3 ending past the end", header(8, 25, 27, 29), 28, ""},
        {"one-byte parts", header(8, 9, 10, 11), 11, ""},
        {"empty file", {}, 0, "it is shorter than the 8-byte header"},
        {"seven bytes", {8, 0, 9, 0, 10, 0, 11}, 7, "it is shorter than the 8-byte header"},
        {"part 1 at 0", header(0, 25, 27, 29), 29, "part 1 starts inside the 8-byte header"},
        {"part 2 at 7", header(8, 7, 27, 29), 29, "part 2 starts inside the 8-byte header"},
        {"part 1 at the end", header(29, 30, 31, 32), 29, "part 1 starts at the end of the file"},
        {"MIDI file: MThd",
         {0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6},
         200,
         "part 1 starts past the end of the file"},
        {"VGM file: Vgm ",
         {0x56, 0x67, 0x6D, 0x20, 0x10, 0x03, 0, 0},
         2000,
         "part 1 starts past the end of the file"},
        {"part 3 past the end", header(8, 25, 40, 50), 30,
         "part 3 starts past the end of the file"},
        {"part 1 ending where it starts", header(8, 8, 27, 29), 29,
         "part 1 ends at byte 8, not after its start at byte 8"},
        {"part 2 before part 1", header(20, 8, 27, 29), 29,
         "part 1 ends at byte 8, not after its start at byte 20"},
        {"part 3 ending before it starts", header(8, 25, 27, 26), 29,
         "part 3 ends at byte 26, not after its start at byte 27"},
        {"offsets of 32768 and more", header(8, 25, 27, 0x8000), 0x9000, ""},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        // In the empty-file row data() may be null, so the size has to be looked at before the
        // bytes.
        EXPECT_EQ(tuneHeaderProblem(c.bytes.data(), c.size), c.problem);
    }
}

// The problem text goes in unchanged after the colon, which is why tuneHeaderProblem's messages
// start in lower case and carry no full stop; the newline is added here.
TEST(TuneFile, NotATuneWarningIsOneLineNamingProgramFileAndProblem) {
    EXPECT_EQ(notATuneWarning("scorewright", "song.mid", "part 1 starts past the end of the file"),
              "scorewright: warning: song.mid does not look like an SND tune: part 1 starts past "
              "the end of the file\n");
}

}  // namespace
