#include "midi/convert.h"

#include <gtest/gtest.h>

#include <string>

#include "hex.h"
#include "midi_of.h"

namespace {

std::vector<uint8_t> convert(const std::vector<uint8_t>& image) {
    return midi_of(image, write_midi);
}

const std::vector<uint8_t> kHeaderChunk = {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00,
                                           0x06, 0x00, 0x01, 0x00, 0x03, 0x00, 0xC0};

std::vector<uint8_t> empty_track(uint8_t n) {
    return {'M',  'T',  'r',  'k',  0x00, 0x00, 0x00, 0x07, 0x00, uint8_t(0xC0 + n),
            0x00, 0x00, 0xFF, 0x2F, 0x00};
}

const std::vector<uint8_t> kAllEmptyFile =
    concat({kHeaderChunk, empty_track(0), empty_track(1), empty_track(2)});

// Part 1 holds one record; parts 2 and 3 hold only their trailers.
std::vector<uint8_t> one_record_tune(std::vector<uint8_t> record) {
    const std::vector<uint8_t> header = {0x08, 0x00, 0x0F, 0x00, 0x11, 0x00, 0x13, 0x00};
    const std::vector<uint8_t> trailers(6, 0x00);
    return concat({header, record, trailers});
}

TEST(WriteMidi, EveryFileStartsWithTheSameHeaderChunk) {
    const auto midi = convert(one_record_tune({0x10, 0x00, 0x0F, 0x0E, 0x7F}));
    ASSERT_GE(midi.size(), kHeaderChunk.size());
    EXPECT_EQ(hex({midi.begin(), midi.begin() + 14}), "4D 54 68 64 00 00 00 06 00 01 00 03 00 C0");
}

TEST(WriteMidi, PartsHoldingOnlyTrailersGiveEmptyTracks) {
    const std::vector<uint8_t> image = {0x08, 0x00, 0x0A, 0x00, 0x0C, 0x00, 0x0E,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(hex(convert(image)), hex(kAllEmptyFile));
    EXPECT_EQ(hex(empty_track(2)), "4D 54 72 6B 00 00 00 07 00 C2 00 00 FF 2F 00");
}

TEST(WriteMidi, OneNoteOfSixteenTicksIsNinetySixMidiTicks) {
    const std::vector<uint8_t> track0 = {'M',  'T',  'r',  'k',  0x00, 0x00, 0x00, 0x0F,
                                         0x00, 0xC0, 0x00, 0x00, 0x90, 0x39, 0x64, 0x60,
                                         0x80, 0x39, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(hex(convert(one_record_tune({0x10, 0x00, 0x0F, 0x0E, 0x7F}))),
              hex(concat({kHeaderChunk, track0, empty_track(1), empty_track(2)})));
}

TEST(WriteMidi, EachPartGoesToItsOwnTrackAndChannel) {
    const std::vector<uint8_t> image = {
        0x08, 0x00, 0x0F, 0x00, 0x16, 0x00, 0x1D, 0x00,  // header
        0x10, 0x00, 0x0F, 0x0E, 0x00, 0x00, 0x00,        // part 1: divisor 254, trailer
        0x10, 0x00, 0x1F, 0x04, 0x00, 0x00, 0x00,        // part 2: divisor 500, trailer
        0x10, 0x00, 0x06, 0x04, 0x00, 0x00, 0x00,        // part 3: divisor 100, trailer
    };
    const auto midi = convert(image);
    EXPECT_EQ(hex(track_chunk(midi, 0)),
              "4D 54 72 6B 00 00 00 0F 00 C0 00 00 90 39 64 60 80 39 00 00 FF 2F 00");
    EXPECT_EQ(hex(track_chunk(midi, 1)),
              "4D 54 72 6B 00 00 00 0F 00 C1 00 00 91 2E 64 60 81 2E 00 00 FF 2F 00");
    EXPECT_EQ(hex(track_chunk(midi, 2)),
              "4D 54 72 6B 00 00 00 0F 00 C2 00 00 92 4A 64 60 82 4A 00 00 FF 2F 00");
    EXPECT_EQ(midi.size(), 14u + 3 * 23u);
}

TEST(DivisorKey, FollowsTheLogarithmicFormula) {
    const struct {
        unsigned divisor;
        int key;
    } cases[] = {
        {254, 57}, {1023, 33}, {500, 46}, {100, 74}, {16, 105}, {5, 125},
        {1, 127},  {2, 127},   {3, 127},  {4, 127},  {953, 35},  // the closest of all to a rounding
                                                                 // boundary: needs double precision
    };
    const double ll = semitone_log10();
    EXPECT_NEAR(ll, 0.0250858329719985, 1e-16);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "divisor " << c.divisor);
        EXPECT_EQ(divisor_key(c.divisor, ll), c.key);
    }
}

TEST(DivisorKey, EveryDivisorGivesAKeyFrom33To127FallingWithTheDivisor) {
    const double ll = semitone_log10();
    int previous = 127;
    for (unsigned divisor = 1; divisor <= 1023; ++divisor) {
        SCOPED_TRACE(testing::Message() << "divisor " << divisor);
        const int key = divisor_key(divisor, ll);
        EXPECT_GE(key, 33);
        EXPECT_LE(key, previous);
        previous = key;
    }
}

TEST(WriteMidi, DurationsAreScaledBySixModulo65536) {
    const struct {
        uint8_t duration_lo, duration_hi;
        const char* note_off;  // the note off event with its delta
        uint8_t track_length;
    } cases[] = {
        {0x00, 0x00, "00 80 39 00", 0x0F},        // zero-length note
        {0x10, 0x00, "60 80 39 00", 0x0F},        // 16 ticks: 96
        {0xAB, 0x2A, "02 80 39 00", 0x0F},        // 10923 ticks: 65538 wraps to 2
        {0xFF, 0xFF, "83 FF 7A 80 39 00", 0x11},  // 0xFFFF ticks: 0xFFFA
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note_off);
        const auto midi =
            convert(one_record_tune({c.duration_lo, c.duration_hi, 0x0F, 0x0E, 0x00}));
        char length[3];
        std::snprintf(length, sizeof length, "%02X", c.track_length);
        EXPECT_EQ(hex(track_chunk(midi, 0)), std::string("4D 54 72 6B 00 00 00 ") + length +
                                                 " 00 C0 00 00 90 39 64 " + c.note_off +
                                                 " 00 FF 2F 00");
    }
}

TEST(WriteMidi, RestsAndDivisorZeroTonesAreSilentNotesThatKeepTheTiming) {
    const struct {
        uint8_t noteHi, noteLo;
        const char* events;
    } cases[] = {
        {0x00, 0x0B, "00 90 00 00 06 80 00 00"},  // a rest: noteLo is not looked at
        {0x00, 0x00, "00 90 00 00 06 80 00 00"},
        {0x40, 0x00, "00 90 00 00 06 80 00 00"},  // tones with divisor 0 have no key
        {0x80, 0x00, "00 90 00 00 06 80 00 00"},
        {0xC0, 0xF0, "00 90 00 00 06 80 00 00"},
        {0x41, 0x00, "00 90 69 64 06 80 69 00"},  // divisor 16 is a tone again: key 105
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "noteHi " << int(c.noteHi) << " noteLo " << int(c.noteLo));
        const auto midi = convert(one_record_tune({0x01, 0x00, c.noteHi, c.noteLo, 0x00}));
        EXPECT_EQ(hex(track_chunk(midi, 0)),
                  std::string("4D 54 72 6B 00 00 00 0F 00 C0 00 ") + c.events + " 00 FF 2F 00");
    }
}

// Track 0 of a part 1 that holds divisor 254 for 16 ticks, then divisor 500 for 32, and of
// one that holds the first of these alone.
const char* const kBothRecordsTrack0 = "4D 54 72 6B 00 00 00 18 00 C0 00 00 90 39 64 60 80 39 00 "
                                       "00 90 2E 64 81 40 80 2E 00 00 FF 2F 00";
const char* const kFirstRecordTrack0 = "4D 54 72 6B 00 00 00 0F 00 C0 00 00 90 39 64 60 80 39 00 "
                                       "00 FF 2F 00";

// Two records in part 1 (divisor 254 for 16 ticks, divisor 500 for 32), then a trailer.
std::vector<uint8_t> two_records_with_trailer(uint8_t trailer_bytes) {
    const uint8_t second = uint8_t(8 + 10 + trailer_bytes);
    std::vector<uint8_t> image = {0x08,
                                  0x00,
                                  second,
                                  0x00,
                                  uint8_t(second + 2),
                                  0x00,
                                  uint8_t(second + 4),
                                  0x00,
                                  0x10,
                                  0x00,
                                  0x0F,
                                  0x0E,
                                  0x00,
                                  0x20,
                                  0x00,
                                  0x1F,
                                  0x04,
                                  0x00};
    image.insert(image.end(), trailer_bytes + 4u, 0x00);
    return image;
}

TEST(WriteMidi, ThePartEndsFiveBytesBeforeTheFollowingOffset) {
    const struct {
        uint8_t trailer_bytes;
        const char* track0;
    } cases[] = {
        {2, kBothRecordsTrack0},  // the usual layout: the trailer is never read as a record
        {1, kBothRecordsTrack0},  // a 1-byte trailer still leaves room for the last record
        {0, kFirstRecordTrack0},  // without a trailer the last record is dropped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.trailer_bytes) << "-byte trailer");
        const auto midi = convert(two_records_with_trailer(c.trailer_bytes));
        EXPECT_EQ(hex(track_chunk(midi, 0)), c.track0);
        EXPECT_EQ(hex(track_chunk(midi, 1)), hex(empty_track(1)));
        EXPECT_EQ(hex(track_chunk(midi, 2)), hex(empty_track(2)));
    }
}

TEST(WriteMidi, AnImageShorterThanItsHeaderGivesEmptyTracks) {
    const std::vector<uint8_t> header_prefix = {0x08, 0x00, 0x0A, 0x00, 0x0C, 0x00, 0x0E};
    for (size_t size : {0u, 1u, 7u}) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        EXPECT_EQ(hex(convert({header_prefix.begin(), header_prefix.begin() + size})),
                  hex(kAllEmptyFile));
    }
}

TEST(WriteMidi, OffsetsPastTheEndStopAtTheLastWholeRecord) {
    // Part 1 claims 0x1000 - 8 bytes, parts 2 and 3 start outside the image.
    const std::vector<uint8_t> image = {0x08, 0x00, 0x00, 0x10, 0x00, 0x20, 0x00,
                                        0x30, 0x10, 0x00, 0x0F, 0x0E, 0x7F,  // complete record
                                        0x20, 0x00, 0x1F, 0x04};             // fifth byte cut off
    const struct {
        size_t size;
        const char* track0;
    } cases[] = {
        {17, kBothRecordsTrack0},  // the record's unused fifth byte is not needed
        {16, kFirstRecordTrack0},  // its noteLo is missing: the part stops before it
        {13, kFirstRecordTrack0},
        {10, "4D 54 72 6B 00 00 00 07 00 C0 00 00 FF 2F 00"},
        {8, "4D 54 72 6B 00 00 00 07 00 C0 00 00 FF 2F 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes");
        const auto midi = convert({image.begin(), image.begin() + c.size});
        EXPECT_EQ(hex(track_chunk(midi, 0)), c.track0);
        EXPECT_EQ(hex(track_chunk(midi, 1)), hex(empty_track(1)));
        EXPECT_EQ(hex(track_chunk(midi, 2)), hex(empty_track(2)));
    }
}

TEST(WriteMidi, AFollowingOffsetBelowFiveRunsThePartToTheEndOfTheImage) {
    // thirdPart 4 makes part 2 end at 4 - 5 = 65535: it runs on through the file and stops
    // where the next record no longer fits. Part 3 (4 up to 9 - 5) is empty.
    const std::vector<uint8_t> image = {
        0x08, 0x00, 0x0F, 0x00, 0x04, 0x00, 0x09, 0x00,  // header
        0x10, 0x00, 0x0F, 0x0E, 0x00, 0x00, 0x00,        // part 1: one record, trailer
        0x20, 0x00, 0x1F, 0x04, 0x00,                    // part 2: divisor 500, 32 ticks
        0x01, 0x00, 0x00,                                // cut short
    };
    const auto midi = convert(image);
    EXPECT_EQ(hex(track_chunk(midi, 0)), kFirstRecordTrack0);
    EXPECT_EQ(hex(track_chunk(midi, 1)),
              "4D 54 72 6B 00 00 00 10 00 C1 00 00 91 2E 64 81 40 81 2E 00 00 FF 2F 00");
    EXPECT_EQ(hex(track_chunk(midi, 2)), hex(empty_track(2)));
}

}  // namespace
