/*
 * Checks the conversions against tables of known pairs and edge cases, then takes every number
 * from 12 to 131 through a name or a frequency and back.
 */
#include "pitch/pitch_names.h"

#include <gtest/gtest.h>

namespace {

TEST(PitchNumber, ReadsScientificPitchNames) {
    // C# fails because its last character is not a digit, and C10 because its middle one is
    // neither # nor b.
    const struct {
        const char* name;
        int number;
    } cases[] = {
        {"C4", 60}, {"A4", 69},  {"F#3", 54}, {"Bb4", 70}, {"Cb4", 59}, {"B#3", 60},
        {"C0", 12}, {"G9", 127}, {"E2", 40},  {"H4", -1},  {"C", -1},   {"C#", -1},
        {"c4", -1}, {"C10", -1}, {"Cx4", -1}, {"", -1},    {"r", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pitchNumber(c.name), c.number);
    }
}

TEST(PitchName, NamesEveryNumberWithSharpsAndReadsBackTheSame) {
    // 70 comes back as A#4, never Bb4, though both names read as 70; 11 and 132 lie just outside
    // the named range.
    const struct {
        int number;
        const char* name;
    } cases[] = {
        {60, "C4"},  {69, "A4"}, {70, "A#4"}, {54, "F#3"}, {12, "C0"},
        {131, "B9"}, {11, "?"},  {132, "?"},  {-1, "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(pitchName(c.number), c.name);
    }
    for (int number = 12; number <= 131; ++number) {
        EXPECT_EQ(pitchNumber(pitchName(number)), number) << pitchName(number);
    }
}

TEST(NearestPitchNumber, RoundsOnTheLogScaleToTheClosestSemitone) {
    const struct {
        double hz;
        int number;
    } cases[] = {
        {440.0, 69},  {439.0, 69}, {452.0, 69},  // 452 Hz: 47 cents above A4
        {453.0, 70},                             // 51 cents above A4: A#4
        {427.5, 69},  {426.5, 68},               // 49 and 51 cents below
        {261.63, 60}, {16.35, 12}, {27.5, 21},  {0.0, -1}, {-5.0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        EXPECT_EQ(nearestPitchNumber(c.hz), c.number);
    }
    // pitchHz gives rounded floating-point values, so this also shows that rounding to the nearest
    // semitone absorbs the error.
    for (int number = 12; number <= 131; ++number) {
        EXPECT_EQ(nearestPitchNumber(pitchHz(number)), number);
    }
}

}  // namespace
