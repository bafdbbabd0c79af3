/*
 * Checks the notation from pitch to bytes: which divisor a pitch gets, which notes a text parses
 * into, which faults it raises, and how a tune is laid out as SND. Several tests loop over a table
 * of cases, with SCOPED_TRACE naming the row that fails. Fault rows go through
 * expectNotationError, which compares the line and the whole message, so rewording a message means
 * changing it here too. part_1_of wraps a fragment in a full tune and turns the parsed notes back
 * into text, so that note lists compare as strings.
 */
#include "tools/notation.h"

#include <gtest/gtest.h>

#include <string>

#include "tunefile/tunefile.h"

namespace {

// Runs compile, which must throw the fault of the given line and message.
template <typename Compile>
void expectNotationError(const Compile& compile, int line, const std::string& message) {
    try {
        compile();
        // Reached only when compile returns without throwing. An exception of another type is not
        // caught here and fails the test through GoogleTest instead.
        ADD_FAILURE() << "accepted";
    } catch (const NotationError& error) {
        EXPECT_EQ(error.line, line);
        EXPECT_EQ(std::string(error.what()), message);
    }
}

TEST(ClosestDivisor, PicksTheDivisorThePlayerSoundsClosestToThePitch) {
    const struct {
        const char* name;
        unsigned divisor;
        int hz;
    } cases[] = {
        {"A4", 226, 439},  // 225 gives 441: as close, but its real quotient is further off
        {"C4", 379, 262},  {"G2", 1013, 98},  // the lowest pitch in range
        {"G8", 16, 6207},                     // the highest
        {"F#2", 1074, 92},                    // out of range below
        {"G#8", 15, 6621},                    // out of range above
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Names outside G2 to G8 still get a divisor here, 1074 for F#2 and 15 for G#8. Refusing
        // them is left to parseTune, whose messages quote these same numbers.
        const unsigned divisor = closestDivisor(pitchHz(pitchNumber(c.name)));
        EXPECT_EQ(divisor, c.divisor);
        EXPECT_EQ(playerHz(divisor), c.hz);
    }
}

TEST(ClosestDivisor, NoNeighbouringDivisorSoundsCloserForAnyPitchInRange) {
    for (int number = pitchNumber("G2"); number <= pitchNumber("G8"); ++number) {
        SCOPED_TRACE(testing::Message() << "MIDI number " << number);
        const double hz = pitchHz(number);
        const unsigned d = closestDivisor(hz);
        // These assertions end the test before the neighbours are tried, since d - 1 would wrap
        // round if an unsigned d were 0.
        ASSERT_GE(d, kLowestDivisor);
        ASSERT_LE(d, kHighestDivisor);
        const double miss = std::abs(playerHz(d) - hz);
        // Equal misses are allowed: for A4 at 440 Hz, divisor 226 sounds 439 and 225 sounds 441,
        // both 1 Hz off.
        EXPECT_LE(miss, std::abs(playerHz(d - 1) - hz));
        EXPECT_LE(miss, std::abs(playerHz(d + 1) - hz));
    }
}

TEST(ParseTune, ReadsNotesRestsLengthsAndComments) {
    // Part 2 comes first in the text yet must land in parts[1]. Without a bar directive, the bar
    // line in it is not measured.
    const Tune tune = parseTune("# a comment line\n"
                                "part 2   # parts may come in any order\n"
                                "C4 r:8 len 16 C4 | r\n"
                                "part 1\n"
                                "A4:100\n"
                                "part 3\n"
                                "Bb4:1 # F#9 is commented out\n");
    const unsigned c4 = closestDivisor(pitchHz(60));
    ASSERT_EQ(tune.parts[1].size(), 4u);
    EXPECT_EQ(tune.parts[1][0].ticks, 32);  // the initial default length
    EXPECT_EQ(tune.parts[1][0].divisor, c4);
    EXPECT_FALSE(tune.parts[1][0].rest);
    EXPECT_EQ(tune.parts[1][1].ticks, 8);
    EXPECT_TRUE(tune.parts[1][1].rest);
    EXPECT_EQ(tune.parts[1][1].divisor, 0);
    // len 16 applies to the words after it, so this C4 and the last rest take 16 ticks, while the
    // C4 before it had 32 and r:8 its own length.
    EXPECT_EQ(tune.parts[1][2].ticks, 16);
    EXPECT_EQ(tune.parts[1][3].ticks, 16);
    EXPECT_TRUE(tune.parts[1][3].rest);
    ASSERT_EQ(tune.parts[0].size(), 1u);
    EXPECT_EQ(tune.parts[0][0].ticks, 100);
    EXPECT_EQ(tune.parts[0][0].divisor, 226);
    ASSERT_EQ(tune.parts[2].size(), 1u);
    EXPECT_EQ(tune.parts[2][0].divisor, closestDivisor(pitchHz(70)));
    // 32 + 8 + 16 + 16 = 72.
    EXPECT_EQ(partTicks(tune.parts[1]), 72u);
}

TEST(ParseTune, ChecksBarsBetweenBarLinesOnly) {
    // A pickup of 16 before the first bar line and an unfinished bar after the last pass.
    const Tune tune = parseTune("bar 96\npart 1\nA4:16 | C5:48 D5:48 | E5:80\n"
                                "part 2\nr:96 | r:96 |\npart 3\nbar 0\nC3:7 | C3:5 |\n");
    // 16 + 48 + 48 + 80 = 192. Only C5 and D5 stand between two bar lines, and their 96 ticks
    // match. In part 3, bar 0 switches the check off, so the 5 ticks between its bar lines pass.
    EXPECT_EQ(partTicks(tune.parts[0]), 192u);
}

TEST(ParseTune, ReportsFaultsWithTheirLine) {
    // Added to rows whose fault lies in part 1, to make the rest of the tune valid. Rows without
    // it show that a fault met while reading is reported before a missing part is.
    const std::string parts_2_3 = "part 2\nC4\npart 3\nC4\n";
    // In the bar 64 row, C4 takes the initial 32 ticks and C4:16 adds 16, hence the 48 in the
    // message. The row with part and 1 on separate lines shows that a directive does not look for
    // its number on the next line.
    const struct {
        std::string text;
        int line;
        std::string message;
    } cases[] = {
        {"C4\n", 1, "note 'C4' before any 'part': notes follow a line 'part 1', 2 or 3"},
        {"part 1\nC4 H4\n" + parts_2_3, 2, "'H4' is not a pitch (like C4, F#3, Bb4) or r"},
        {"part 1\n\nF#2\n" + parts_2_3, 3,
         "F#2 is out of range: its divisor would be 1074, outside 16..1023 (G2 to G8)"},
        {"part 1\nG#8\n" + parts_2_3, 2,
         "G#8 is out of range: its divisor would be 15, outside 16..1023 (G2 to G8)"},
        {"part 1\nlen 0\n", 2,
         "len needs ticks from 1 to 65535, or w h q e s with up to two dots, not '0'"},
        {"part 1\nC4:65536\n", 2,
         "a note length needs ticks from 0 to 65535, or w h q e s with up to two dots, not "
         "'65536'"},
        {"part 1\nlen x\n", 2,
         "len needs ticks from 1 to 65535, or w h q e s with up to two dots, not 'x'"},
        {"part 4\n", 1, "part must be 1, 2 or 3, not '4'"},
        {"part 1\nC4\npart 1\n", 3, "part 1 is given twice"},
        {"part\n1\n", 1, "part needs a number after it on the same line"},
        {"bar 64\npart 1\n| C4 C4:16 |\n", 3, "bar 1 holds 48 ticks, not 64"},
        {"|\n", 1, "bar line before any 'part'"},
        {"part 1\nC4\npart 3\nC4\n", 0, "part 2 is missing"},
        {"part 1\nC4\npart 2\npart 3\nC4\n", 0, "part 2 has no notes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expectNotationError([&] { parseTune(c.text); }, c.line, c.message);
    }
}

// Part 1 of a tune as "A4:32 r:8 ...": the nearest name of each note the player sounds.
std::string part_1_of(const std::string& part_1) {
    const Tune tune = parseTune("part 1\n" + part_1 + "\npart 2\nC4\npart 3\nC4\n");
    std::string text;
    for (const TuneNote& note : tune.parts[0]) {
        // A note stores a divisor and not a name, so the name is found by way of the sound: 226
        // sounds 439 Hz, which is nearest to A4. Black keys come back as sharps, whichever way the
        // fragment spelled them.
        const std::string name =
            note.rest ? "r" : pitchName(nearestPitchNumber(playerHz(note.divisor)));
        text += (text.empty() ? "" : " ") + name + ":" + std::to_string(note.ticks);
    }
    return text;
}

TEST(ParseTune, ReadsNamedLengthsDotsTiesAndRepeats) {
    // Lengths are sixteenths of the quarter: s.. is 32 * 7 / 16 = 14 ticks, and s. at quarter 48
    // is 48 * 6 / 16 = 18. At quarter 16383 a whole note is 65532, just within 65535. A tie adds
    // up its pieces, so q~e~s gives 32 + 16 + 8 = 56, and A4~8 adds 8 to the default 32. With
    // endings, the passage is played once up to :| and again from |: to [1, then goes on at [2.
    const struct {
        const char* text;
        const char* notes;
    } cases[] = {
        // named lengths, from the quarter (32 ticks unless set)
        {"C4:w C4:h C4:q C4:e C4:s", "C4:128 C4:64 C4:32 C4:16 C4:8"},
        {"C4:q. C4:q.. C4:h. C4:e. C4:s..", "C4:48 C4:56 C4:96 C4:24 C4:14"},
        {"quarter 48 C4:q C4:e C4:s. r:w", "C4:48 C4:24 C4:18 r:192"},
        {"quarter 16383 C4:w", "C4:65532"},
        {"len e C4 quarter 64 C4 len e C4", "C4:16 C4:16 C4:32"},  // len keeps its ticks
        {"len 12 C4 r", "C4:12 r:12"},
        // ties join one pitch into one note
        {"A4:q~A4:e", "A4:48"},
        {"A4:q~e~s B4", "A4:56 B4:32"},
        {"A4~8", "A4:40"},
        {"r:h~q", "r:96"},
        {"G#4:e~Ab4:e", "G#4:32"},  // one key, two spellings
        // repeats
        {"|: C4 D4 :| E4", "C4:32 D4:32 C4:32 D4:32 E4:32"},
        {"C4 |: D4 [1 E4 :| [2 F4 G4", "C4:32 D4:32 E4:32 D4:32 F4:32 G4:32"},
        {"|: C4 :| |: D4:e :|", "C4:32 C4:32 D4:16 D4:16"},
        {"|: C4 [1 :| [2 D4", "C4:32 C4:32 D4:32"},  // an empty first ending
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(part_1_of(c.text), c.notes);
    }
    // A tie reaches across bar lines and lines, and each piece counts in its own bar.
    EXPECT_EQ(part_1_of("bar 64\n| A4:h~ | A4:q~\nA4:q |"), "A4:128");
    // The bar check reads repeats as written, and [2 takes up the count from [1.
    EXPECT_EQ(part_1_of("bar 64\n|: C4:h | D4 [1 E4 :| [2 F4 |"),
              "C4:64 D4:32 E4:32 C4:64 D4:32 F4:32");
}

TEST(ParseTune, ReportsFaultsOfLengthsTiesAndRepeats) {
    // The numbers in the messages follow from the quarter: s. at 20 is 20 * 6 / 16 = 7.5, and w~s
    // at 16000 is 64000 + 4000 = 68000. Quarter 16384 is refused because its whole note would be
    // 65536. An unclosed |: is reported at the line of the mark, but a mismatched tie at the line
    // of the second note. In the last row the second ending goes on from the count at [1, so D4
    // and F4:h make 32 + 64 = 96.
    const struct {
        std::string part_1;
        int line;  // counted from "part 1" on line 1
        std::string message;
    } cases[] = {
        {"C4:x", 2,
         "a note length needs ticks from 0 to 65535, or w h q e s with up to two dots, "
         "not 'x'"},
        {"C4:q...", 2,
         "a note length needs ticks from 0 to 65535, or w h q e s with up to two "
         "dots, not 'q...'"},
        {"C4:Q", 2,
         "a note length needs ticks from 0 to 65535, or w h q e s with up to two dots, "
         "not 'Q'"},
        {"C4:", 2,
         "a note length needs ticks from 0 to 65535, or w h q e s with up to two dots, "
         "not ''"},
        {"quarter 20\nC4:s.", 3, "'s.' is 7.5 ticks at quarter 20: lengths must be whole ticks"},
        {"quarter 6 C4:s", 2, "'s' is 1.5 ticks at quarter 6: lengths must be whole ticks"},
        {"quarter 16000 C4:w.", 2, "'w.' is 96000 ticks at quarter 16000, longer than 65535"},
        {"quarter 16384", 2, "quarter needs a number from 1 to 16383, not '16384'"},
        {"quarter", 2, "quarter needs a number after it on the same line"},
        {"len", 2, "len needs a length after it on the same line"},
        {":q", 2, "':q' has no pitch before its ':'"},
        {"A4:q~B4:e", 2, "tie joins A4 to B4: tied notes must have the same pitch"},
        {"A4~\n| r", 3, "tie joins A4 to r: tied notes must have the same pitch"},
        {"A4~x", 2,
         "a tied length needs ticks from 1 to 65535, or w h q e s with up to two dots, "
         "not 'x'"},
        {"~A4", 2, "'~A4' has a '~' with no note before it"},
        {"A4~~e", 2, "'A4~~e' has a '~' with no note before it"},
        {"quarter 16000 A4:w~s", 2, "tied A4 lasts 68000 ticks, longer than 65535"},
        {"C4\nA4~\n", 3, "'~' after A4 ties to nothing: part 1 ends first"},
        {"A4~ |: A4", 2,
         "'~' after A4 reaches across '|:': a tie must stay on one side of a "
         "repeat mark"},
        {"|: C4\nD4", 2, "'|:' has no ':|' to end its passage before part 1 ends"},
        {"C4 :|", 2, "':|' without a '|:' before it in this part"},
        {"|: C4 |: D4 :|", 2, "'|:' inside the passage that began on line 2: repeats do not nest"},
        {"|: :|", 2, "the repeated passage from line 2 has no notes"},
        {"[1 C4", 2, "'[1' outside a repeated passage: it needs a '|:' before it"},
        {"|: C4 [1 D4 [1 E4 :| [2", 2, "a second '[1' in one repeated passage"},
        {"|: C4 [1 D4 :| E4", 2, "'[2' must follow the ':|' that ends a first ending, not 'E4'"},
        {"|: C4 [1 D4\n:|", 3, "':|' ends a first ending, so '[2' must follow it"},
        {"|: C4 :| [2 D4", 2, "'[2' only follows the ':|' that ends a first ending"},
        {"bar 64\n|: C4:h | D4 [1 E4 :| [2 F4:h |", 3, "bar 1 holds 96 ticks, not 64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part_1);
        expectNotationError(
            [&] { parseTune("part 1\n" + c.part_1 + "\npart 2\nC4\npart 3\nC4\n"); }, c.line,
            c.message);
    }
}

TEST(EncodeSnd, LaysOutHeaderRecordsAndTrailers) {
    const Tune tune = parseTune("part 1\nA4:16 r:8\npart 2\nC4:32\npart 3\nG2:1\n");
    // Two records and a trailer take 15 bytes, so part 1 runs from 8 to 23; parts 2 and 3 take 10
    // each, to 33 and 43. Offsets and ticks are stored low byte first, but a divisor has its upper
    // bits first and its low four bits in the next byte.
    const std::vector<uint8_t> expected = {
        0x08, 0x00, 0x17, 0x00, 0x21, 0x00, 0x2B, 0x00,  // offsets 8, 23, 33, 43
        0x10, 0x00, 0x0E, 0x02, 0x00,                    // A4: divisor 0x0E2 = 226
        0x08, 0x00, 0x00, 0x00, 0x00,                    // rest
        0x00, 0x00, 0x00, 0x00, 0x00,                    // trailer
        0x20, 0x00, 0x17, 0x0B, 0x00,                    // C4: divisor 0x17B = 379
        0x00, 0x00, 0x00, 0x00, 0x00,                    //
        0x01, 0x00, 0x3F, 0x05, 0x00,                    // G2: divisor 0x3F5 = 1013
        0x00, 0x00, 0x00, 0x00, 0x00,                    //
    };
    const std::vector<uint8_t> snd = encodeSnd(tune);
    EXPECT_EQ(snd, expected);
    // Read back with the shared decoder.
    ASSERT_EQ(snd.size(), 43u);
    const SNDHeader header = decodeHeader(snd.data());
    // The last offset equals the size because this tune has no tail.
    EXPECT_EQ(header.endOfMusic, snd.size());
    const noteType a4 = decodeNote(snd.data() + header.firstPart);
    EXPECT_EQ(noteDivisor(a4), 226u);
    EXPECT_FALSE(noteIsRest(a4));
    // A record is 5 bytes, so this is the second note of part 1.
    EXPECT_TRUE(noteIsRest(decodeNote(snd.data() + header.firstPart + 5)));
    EXPECT_EQ(noteDivisor(decodeNote(snd.data() + header.thirdPart)), 1013u);
}

Tune tune_of_sizes(size_t part1_notes) {
    Tune tune;
    // Each rest is one 5-byte record whatever its ticks, so the size of the file depends on
    // part1_notes alone.
    tune.parts[0].assign(part1_notes, TuneNote{1, true, 0});
    tune.parts[1].assign(1, TuneNote{1, true, 0});
    tune.parts[2].assign(1, TuneNote{1, true, 0});
    return tune;
}

TEST(EncodeSnd, RefusesTunesWhoseOffsetsReach32768) {
    // 8 + 5 * 6548 + 3 * 5 = 32763: the last tune that fits.
    const std::vector<uint8_t> largest = encodeSnd(tune_of_sizes(6546));
    EXPECT_EQ(decodeHeader(largest.data()).endOfMusic, 32763);
    // One more record adds 5 bytes to 32763 and gives exactly 32768, the first end that is
    // refused.
    expectNotationError(
        [] { encodeSnd(tune_of_sizes(6547)); }, 0,
        "tune too long: it would end at byte 32768, and offsets must stay below 32768");
}

}  // namespace
