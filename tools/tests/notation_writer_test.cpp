// The writer's notation compiles back to the very bytes it was read from: over the example
// tunes, over tunes laid out as tunec lays them out, and over random files of every layout
// that the reader accepts. And it reads as a person would write it.
#include "tools/notation_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/snd_reading.h"

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The notation written for snd, after checking that it compiles back to snd.
std::string round_trip(const std::vector<uint8_t>& snd) {
    std::string problem;
    const std::optional<Tune> tune = readSnd(snd, problem);
    EXPECT_TRUE(tune.has_value()) << problem;
    if (!tune) {
        return "";
    }
    const std::string text = writeNotation(*tune);
    try {
        EXPECT_EQ(encodeSnd(parseTune(text)), snd) << text;
    } catch (const NotationError& error) {
        ADD_FAILURE() << "line " << error.line << ": " << error.what() << "\n" << text;
    }
    return text;
}

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ExampleTune : public testing::TestWithParam<const char*> {};

TEST_P(ExampleTune, ComesBackByteForByteInPlainNotation) {
    const std::string examples = EXAMPLES_DIR;
    const std::string text = round_trip(read_file(examples + "/" + GetParam() + ".snd"));
    EXPECT_TRUE(holds(text, "quarter 32")) << text;
    EXPECT_TRUE(holds(text, "\npart 1\nlen ")) << text;
    // Pitch names and named lengths only, and no layout directive: tunec wrote it.
    for (const char* unusual : {"%", "trailer", "unused", "gap", "tail", "offsets", ":1", ":2"}) {
        EXPECT_FALSE(holds(text, unusual)) << unusual << " in\n" << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleTune, testing::Values("greensleeves", "ode_to_joy"));

TEST(WriteNotation, FindsTheBarOfEachExample) {
    const std::string examples = EXAMPLES_DIR;
    // Greensleeves is in 6/8 with an eighth's pickup; Ode to Joy in 4/4.
    const std::string greensleeves = round_trip(read_file(examples + "/greensleeves.snd"));
    EXPECT_TRUE(holds(greensleeves, "bar 96\n")) << greensleeves;
    EXPECT_TRUE(holds(greensleeves, "len e\nA4 | C5:q D5 E5:e. F5:s E5 |")) << greensleeves;
    const std::string ode = round_trip(read_file(examples + "/ode_to_joy.snd"));
    EXPECT_TRUE(holds(ode, "bar 128\n")) << ode;
}

// The notation of a tune of three parts, part 1 as given and parts 2 and 3 one C4 each.
std::string written(const std::string& part_1) {
    const Tune tune = parseTune("part 1\n" + part_1 + "\npart 2\nC4\npart 3\nC4\n");
    const std::vector<uint8_t> snd = encodeSnd(tune);
    return round_trip(snd);
}

TEST(WriteNotation, WritesWhatNoNameHoldsByDivisorTicksAndDirectives) {
    const struct {
        const char* part_1;
        const char* expected;
    } cases[] = {
        {"%254:q A4:q", "%254 A4"},           // 254 stores no name; G4 is 253
        {"A4:q A4:q A4:37", "A4 A4 A4:37"},   // 37 ticks have no name at quarter 32
        {"A4:q A4:q A4:0", "A4 A4 A4:0"},     // a record of 0 ticks
        {"A4:q A4:q A4:80", "A4 A4 A4:h~e"},  // two names tied
        {"unused c0:f0:7f A4:q r", "unused c0:f0:7f A4 r"},
        {"unused 00:0b:01 r:q A4", "unused 00:0b:01 r A4"},
        {"unused 40:00:00 %0:q A4", "unused 40:00:00 %0 A4"},  // a tone of divisor 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part_1);
        const std::string text = written(c.part_1);
        EXPECT_TRUE(holds(text, std::string("\n") + c.expected + "\n")) << text;
    }
}

TEST(WriteNotation, SpellsBlackKeysAsTheKeyOfTheTuneWould) {
    const struct {
        const char* part_1;
        const char* expected;
    } cases[] = {
        {"F4:q Bb4:q C5:q", "F4 Bb4 C5"},            // F major: one flat
        {"G4:q Bb4:q Eb5:q D5:q", "G4 Bb4 Eb5 D5"},  // G minor: two flats
        {"G4:q A#4:q D#5:q D5:q", "G4 Bb4 Eb5 D5"},  // the same keys, however written
        {"D4:q F#4:q C#5:q", "D4 F#4 C#5"},          // D major: two sharps
        {"A4:q G#4:q A4:q", "A4 G#4 A4"},            // A minor: G# on a tie
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part_1);
        const std::string text = written(c.part_1);
        EXPECT_TRUE(holds(text, std::string("\n") + c.expected + "\n")) << text;
    }
}

TEST(WriteNotation, StatesALayoutOtherThanTunecsByDirectives) {
    const std::string text = written("trailer 0102\nA4\ngap 0a0b\ntail ff");
    EXPECT_TRUE(holds(text, "\ngap 0a0b\n")) << text;
    EXPECT_TRUE(holds(text, "\ntrailer 0102\n")) << text;
    EXPECT_TRUE(holds(text, "\ntail ff\n")) << text;
    EXPECT_EQ(written("trailer none\nA4 A4").find("trailer none"), text.npos)
        << "a part whose last record takes the trailer's place is read with that record as "
           "its trailer";
}

TEST(WriteNotation, TiesANoteOverTheBarLinesItCrosses) {
    // Bars of 4/4 in whole notes, but for one whose half note starts on its fourth beat.
    const std::string text = written("len q\nC4:w D4:w E4:w F4:w G4:w C4 D4 E4 A4:h F4 G4 B4 "
                                     "C4:w D4:w E4:w F4:w G4:w");
    EXPECT_TRUE(holds(text, "bar 128\n")) << text;
    EXPECT_TRUE(holds(text, "| C4:q D4:q E4:q A4:q~ | A4:q F4:q G4:q B4:q |")) << text;
}

// A small, fixed generator, so that every run checks the same files on every library.
class Random {
public:
    explicit Random(uint32_t seed) : state_(seed) {}
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    uint32_t below(uint32_t n) { return next() % n; }
    uint8_t byte() { return uint8_t(next()); }
    bool chance(uint32_t percent) { return below(100) < percent; }

private:
    uint32_t state_;
};

// A record as a person or another program may have written it: a named length at some
// quarter or any duration; a named pitch, any divisor or a rest; clean or with unused bits.
std::vector<uint8_t> random_record(Random& random, unsigned quarter) {
    static constexpr unsigned kSixteenthsOfQuarter[] = {4, 6, 8, 12, 16, 24, 32, 48, 64};
    uint16_t ticks = 0;
    if (random.chance(70)) {
        ticks = uint16_t(quarter * kSixteenthsOfQuarter[random.below(9)] / 16);
    } else if (!random.chance(5)) {
        ticks = uint16_t(random.below(0x10000));
    }
    noteType record{};
    if (random.chance(15)) {
        record = noteWithDivisor(ticks, 0);  // a rest
    } else if (random.chance(60)) {
        const int number = pitchNumber("G2") + int(random.below(73));
        record = noteWithDivisor(ticks, closestDivisor(pitchHz(number)));
    } else {
        record = noteWithDivisor(ticks, 16 + random.below(1008));
    }
    if (random.chance(10)) {  // the bits no divisor holds, or a rest's loose bits
        record.noteHi |= uint8_t(random.below(4) << 6);
        record.noteLo |= uint8_t(noteIsRest(record) && record.noteHi == 0 ? random.byte()
                                                                          : random.byte() & 0xF0);
        record.maxNoteLo = random.byte();
    }
    if (random.chance(2)) {  // a tone of divisor 0 to 15, marked by noteHi's high bits
        record.noteHi = uint8_t(0x40 << random.below(2));
        record.noteLo = uint8_t(random.below(16));
    }
    const auto bytes = encodeNote(record);
    return {bytes.begin(), bytes.end()};
}

std::vector<uint8_t> random_bytes(Random& random, size_t count, bool zeros) {
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) {
        byte = zeros ? 0 : random.byte();
    }
    return bytes;
}

// A random file of the layout: a gap, three parts each of records and a trailer of 0 to 5
// bytes (at least one byte in all), a tail.
std::vector<uint8_t> random_snd(Random& random) {
    const unsigned quarter = 4 * (1 + random.below(16));
    const bool gaps = random.chance(30);
    std::vector<uint8_t> gap = random_bytes(random, gaps ? random.below(40) : 0, false);
    std::array<std::vector<uint8_t>, kPartCount> parts;
    for (auto& part : parts) {
        const unsigned records = random.chance(5) ? 0 : random.below(60);
        for (unsigned i = 0; i < records; ++i) {
            const std::vector<uint8_t> record = random_record(random, quarter);
            part.insert(part.end(), record.begin(), record.end());
        }
        const size_t trailer = random.below(6);
        const std::vector<uint8_t> bytes = random_bytes(random, trailer, random.chance(50));
        part.insert(part.end(), bytes.begin(), bytes.end());
        if (part.empty()) {
            part.push_back(random.byte());
        }
    }
    parts[0].insert(parts[0].begin(), gap.begin(), gap.end());
    std::vector<uint8_t> snd = tuneOfParts(parts);
    SNDHeader header = decodeHeader(snd.data());
    header.firstPart = uint16_t(header.firstPart + gap.size());
    const auto header_bytes = encodeHeader(header);
    std::copy(header_bytes.begin(), header_bytes.end(), snd.begin());
    const std::vector<uint8_t> tail = random_bytes(random, gaps ? random.below(40) : 0, false);
    snd.insert(snd.end(), tail.begin(), tail.end());
    return snd;
}

TEST(WriteNotation, RandomFilesOfEveryLayoutComeBackByteForByte) {
    Random random(20261220);
    for (int i = 0; i < 400; ++i) {
        SCOPED_TRACE(testing::Message() << "random file " << i);
        round_trip(random_snd(random));
        if (HasFailure()) {
            return;
        }
    }
}

TEST(WriteNotation, AFileAsLargeAsThePlayerReadsComesBackByteForByte) {
    // About 6,500 records: each part up to 10,900 bytes, the file just below 32768.
    Random random(32767);
    std::array<std::vector<uint8_t>, kPartCount> parts;
    for (auto& part : parts) {
        while (part.size() < 10900) {
            const std::vector<uint8_t> record = random_record(random, 32);
            part.insert(part.end(), record.begin(), record.end());
        }
    }
    const std::vector<uint8_t> snd = tuneOfParts(parts);
    ASSERT_LT(snd.size(), 32768u);
    round_trip(snd);
}

TEST(WriteNotation, RandomTunesAsTunecWritesThemComeBackInNamesAlone) {
    Random random(104);
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(testing::Message() << "random tune " << i);
        Tune tune;
        for (auto& part : tune.parts) {
            const unsigned notes = 1 + random.below(80);
            for (unsigned n = 0; n < notes; ++n) {
                static constexpr uint16_t kTicks[] = {8, 16, 24, 32, 48, 64, 96, 128};
                const uint16_t ticks = kTicks[random.below(8)];
                if (random.chance(20)) {
                    part.push_back(TuneNote{ticks, true, 0});
                } else {
                    const int number = pitchNumber("G2") + int(random.below(73));
                    part.push_back(
                        TuneNote{ticks, false, uint16_t(closestDivisor(pitchHz(number)))});
                }
            }
        }
        const std::string text = round_trip(encodeSnd(tune));
        for (const char* unusual : {"%", "trailer", "unused", "gap", "tail", "offsets"}) {
            EXPECT_FALSE(holds(text, unusual)) << unusual << " in\n" << text;
        }
        if (HasFailure()) {
            return;
        }
    }
}

TEST(WriteNotation, AFileReachingPast32767StatesItsUnsignedOffsets) {
    Tune tune;
    tune.parts = {std::vector<TuneNote>{{32, false, 226}}, std::vector<TuneNote>{{32, true, 0}},
                  std::vector<TuneNote>{{32, true, 0}}};
    tune.gap.assign(33000, 0x5A);
    tune.unsigned_offsets = true;
    const std::string text = round_trip(encodeSnd(tune));
    EXPECT_TRUE(holds(text, "\noffsets unsigned\n")) << text.substr(0, 200);
}

}  // namespace
