#include "tools/notation.h"

#include <gtest/gtest.h>

#include <string>

#include "tunefile/tunefile.h"

namespace {

TEST(PitchNumber, ReadsScientificPitchNames) {
    const struct {
        const char* name;
        int number;
    } cases[] = {
        {"C4", 60}, {"A4", 69},  {"F#3", 54}, {"Bb4", 70}, {"Cb4", 59}, {"B#3", 60},
        {"C0", 12}, {"G9", 127}, {"E2", 40},
        {"H4", -1}, {"C", -1},   {"C#", -1},  {"c4", -1},  {"C10", -1}, {"Cx4", -1},
        {"", -1},   {"r", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pitch_number(c.name), c.number);
    }
}

TEST(ClosestDivisor, PicksTheDivisorThePlayerSoundsClosestToThePitch) {
    const struct {
        const char* name;
        unsigned divisor;
        int player_hz;
    } cases[] = {
        {"A4", 226, 439},  // 225 gives 441: as close, but its real quotient is further off
        {"C4", 379, 262},
        {"G2", 1013, 98},  // the lowest pitch in range
        {"G8", 16, 6207},  // the highest
        {"F#2", 1074, 92},  // out of range below
        {"G#8", 15, 6621},  // out of range above
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned divisor = closest_divisor(pitch_hz(pitch_number(c.name)));
        EXPECT_EQ(divisor, c.divisor);
        EXPECT_EQ(player_hz(divisor), c.player_hz);
    }
}

TEST(ClosestDivisor, NoNeighbouringDivisorSoundsCloserForAnyPitchInRange) {
    for (int number = pitch_number("G2"); number <= pitch_number("G8"); ++number) {
        SCOPED_TRACE(testing::Message() << "MIDI number " << number);
        const double hz = pitch_hz(number);
        const unsigned d = closest_divisor(hz);
        ASSERT_GE(d, kLowestDivisor);
        ASSERT_LE(d, kHighestDivisor);
        const double miss = std::abs(player_hz(d) - hz);
        EXPECT_LE(miss, std::abs(player_hz(d - 1) - hz));
        EXPECT_LE(miss, std::abs(player_hz(d + 1) - hz));
    }
}

TEST(ParseTune, ReadsNotesRestsLengthsAndComments) {
    const Tune tune = parse_tune("# a comment line\n"
                                 "part 2   # parts may come in any order\n"
                                 "C4 r:8 len 16 C4 | r\n"
                                 "part 1\n"
                                 "A4:100\n"
                                 "part 3\n"
                                 "Bb4:1 # F#9 is commented out\n");
    const unsigned c4 = closest_divisor(pitch_hz(60));
    ASSERT_EQ(tune.parts[1].size(), 4u);
    EXPECT_EQ(tune.parts[1][0].ticks, 32);  // the initial default length
    EXPECT_EQ(tune.parts[1][0].divisor, c4);
    EXPECT_FALSE(tune.parts[1][0].rest);
    EXPECT_EQ(tune.parts[1][1].ticks, 8);
    EXPECT_TRUE(tune.parts[1][1].rest);
    EXPECT_EQ(tune.parts[1][1].divisor, 0);
    EXPECT_EQ(tune.parts[1][2].ticks, 16);
    EXPECT_EQ(tune.parts[1][3].ticks, 16);
    EXPECT_TRUE(tune.parts[1][3].rest);
    ASSERT_EQ(tune.parts[0].size(), 1u);
    EXPECT_EQ(tune.parts[0][0].ticks, 100);
    EXPECT_EQ(tune.parts[0][0].divisor, 226);
    ASSERT_EQ(tune.parts[2].size(), 1u);
    EXPECT_EQ(tune.parts[2][0].divisor, closest_divisor(pitch_hz(70)));
    EXPECT_EQ(part_ticks(tune.parts[1]), 72u);
}

TEST(ParseTune, ChecksBarsBetweenBarLinesOnly) {
    // A pickup of 16 before the first bar line and an unfinished bar after the last pass.
    const Tune tune = parse_tune("bar 96\npart 1\nA4:16 | C5:48 D5:48 | E5:80\n"
                                 "part 2\nr:96 | r:96 |\npart 3\nbar 0\nC3:7 | C3:5 |\n");
    EXPECT_EQ(part_ticks(tune.parts[0]), 192u);
}

TEST(ParseTune, ReportsFaultsWithTheirLine) {
    const std::string parts_2_3 = "part 2\nC4\npart 3\nC4\n";
    const struct {
        std::string text;
        int line;
        std::string message;
    } cases[] = {
        {"C4\n", 1, "note 'C4' before any 'part'"},
        {"part 1\nC4 H4\n" + parts_2_3, 2, "'H4' is not a pitch (like C4, F#3, Bb4) or r"},
        {"part 1\n\nF#2\n" + parts_2_3, 3,
         "F#2 is out of range: its divisor would be 1074, outside 16..1023 (G2 to G8)"},
        {"part 1\nG#8\n" + parts_2_3, 2,
         "G#8 is out of range: its divisor would be 15, outside 16..1023 (G2 to G8)"},
        {"part 1\nC4:0\n", 2, "a note length needs a number from 1 to 65535, not '0'"},
        {"part 1\nC4:65536\n", 2, "a note length needs a number from 1 to 65535, not '65536'"},
        {"part 1\nlen x\n", 2, "len needs a number from 1 to 65535, not 'x'"},
        {"part 4\n", 1, "part must be 1, 2 or 3, not '4'"},
        {"part 1\nC4\npart 1\n", 3, "part 1 is given twice"},
        {"part\n1\n", 1, "part needs a number after it on the same line"},
        {"bar 64\npart 1\n| C4 C4:16 |\n", 3, "bar holds 48 ticks, not 64"},
        {"|\n", 1, "bar line before any 'part'"},
        {"part 1\nC4\npart 3\nC4\n", 0, "part 2 is missing"},
        {"part 1\nC4\npart 2\npart 3\nC4\n", 0, "part 2 has no notes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_tune(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const NotationError& error) {
            EXPECT_EQ(error.line, c.line);
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

TEST(EncodeSnd, LaysOutHeaderRecordsAndTrailers) {
    const Tune tune = parse_tune("part 1\nA4:16 r:8\npart 2\nC4:32\npart 3\nG2:1\n");
    const std::vector<uint8_t> expected = {
        0x08, 0x00, 0x14, 0x00, 0x1B, 0x00, 0x22, 0x00,  // offsets 8, 20, 27, 34
        0x10, 0x00, 0x0E, 0x02, 0x00,                    // A4: divisor 0x0E2 = 226
        0x08, 0x00, 0x00, 0x00, 0x00,                    // rest
        0x00, 0x00,                                      // trailer
        0x20, 0x00, 0x17, 0x0B, 0x00, 0x00, 0x00,        // C4: divisor 0x17B = 379
        0x01, 0x00, 0x3F, 0x05, 0x00, 0x00, 0x00,        // G2: divisor 0x3F5 = 1013
    };
    const std::vector<uint8_t> snd = encode_snd(tune);
    EXPECT_EQ(snd, expected);
    // Read back with the shared decoder.
    ASSERT_EQ(snd.size(), 34u);
    const SNDHeader header = decodeHeader(snd.data());
    EXPECT_EQ(header.endOfMusic, snd.size());
    const noteType a4 = decodeNote(snd.data() + header.firstPart);
    EXPECT_EQ(noteDivisor(a4), 226u);
    EXPECT_FALSE(noteIsRest(a4));
    EXPECT_TRUE(noteIsRest(decodeNote(snd.data() + header.firstPart + 5)));
    EXPECT_EQ(noteDivisor(decodeNote(snd.data() + header.thirdPart)), 1013u);
}

Tune tune_of_sizes(size_t part1_notes) {
    Tune tune;
    tune.parts[0].assign(part1_notes, TuneNote{1, true, 0});
    tune.parts[1].assign(1, TuneNote{1, true, 0});
    tune.parts[2].assign(1, TuneNote{1, true, 0});
    return tune;
}

TEST(EncodeSnd, RefusesTunesWhoseOffsetsReach32768) {
    // 8 + 5 * 6550 + 3 * 2 = 32764: the last tune that fits.
    const std::vector<uint8_t> largest = encode_snd(tune_of_sizes(6548));
    EXPECT_EQ(decodeHeader(largest.data()).endOfMusic, 32764);
    try {
        encode_snd(tune_of_sizes(6549));
        ADD_FAILURE() << "accepted";
    } catch (const NotationError& error) {
        EXPECT_EQ(error.line, 0);
        EXPECT_EQ(std::string(error.what()),
                  "tune too long: it would end at byte 32769, and offsets must stay below 32768");
    }
}

}  // namespace
