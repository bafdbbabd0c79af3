#include "midi/as_played.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hex.h"
#include "midi/convert.h"
#include "midi_of.h"
#include "tunefile/tunefile.h"

namespace {

std::vector<uint8_t> as_played(const std::vector<uint8_t>& image) {
    return midi_of(image, write_midi_as_played);
}

// A tone record as the tune file holds it; divisors below 16 need noteHi bit 6 to be tones.
noteType tone(uint16_t duration, unsigned divisor) {
    noteType note = noteWithDivisor(duration, divisor);
    note.noteHi |= 0x40;
    return note;
}

noteType rest(uint16_t duration) {
    return noteWithDivisor(duration, 0);
}

std::vector<uint8_t> part_of(const std::vector<noteType>& notes) {
    std::vector<uint8_t> part;
    for (const noteType& note : notes) {
        const auto bytes = encodeNote(note);
        part.insert(part.end(), bytes.begin(), bytes.end());
    }
    appendLe16(part, 0);  // the trailer
    return part;
}

std::vector<uint8_t> tune_of(const std::vector<noteType>& part1,
                             const std::vector<noteType>& part2 = {},
                             const std::vector<noteType>& part3 = {}) {
    return tuneOfParts({part_of(part1), part_of(part2), part_of(part3)});
}

// What every track starts with: its name, the tempo (track 0 only), the program and the
// bend range of +-2 semitones through RPN 0, which is then deselected.
std::string track_start(int n) {
    const std::string channel = std::to_string(n);
    return "00 FF 03 06 50 61 72 74 20 3" + std::to_string(n + 1) +
           (n == 0 ? " 00 FF 51 03 08 CA 00" : "") + " 00 C" + channel + " 00 00 B" + channel +
           " 65 00 00 B" + channel + " 64 00 00 B" + channel + " 06 02 00 B" + channel +
           " 26 00 00 B" + channel + " 65 7F 00 B" + channel + " 64 7F";
}

// The events of part 1's track after its start, which is checked on the way.
std::string part1_events(const std::vector<uint8_t>& midi) {
    const std::vector<uint8_t> track = track_chunk(midi, 0);
    const std::string events =
        hex({track.begin() + std::min<size_t>(8, track.size()), track.end()});
    const std::string start = track_start(0);
    EXPECT_EQ(events.rfind(start, 0), 0u) << events;
    return events.substr(std::min(events.size(), start.size() + 1));
}

TEST(WriteMidiAsPlayed, NamesTheTracksSetsTheTempoAndTheBendRange) {
    // Divisor 254 is 391 Hz, 4.4 cents below key 67: no bend. Divisor 500 is 198 Hz, 17.6
    // cents above key 55: bend 8192 + 721. Divisor 100 is 993 Hz, 9.1 cents above key 83.
    const auto midi = as_played(tune_of({tone(16, 254)}, {tone(32, 500)}, {tone(1, 100)}));
    EXPECT_EQ(hex({midi.begin(), midi.begin() + 14}), "4D 54 68 64 00 00 00 06 00 01 00 03 00 C0");
    EXPECT_EQ(hex(track_chunk(midi, 0)),
              "4D 54 72 6B 00 00 00 38 " + track_start(0) + " 00 90 43 64 60 80 43 00 00 FF 2F 00");
    EXPECT_EQ(hex(track_chunk(midi, 1)), "4D 54 72 6B 00 00 00 36 " + track_start(1) +
                                             " 00 E1 51 45 00 91 37 64 81 40 81 37 00 00 FF 2F 00");
    EXPECT_EQ(hex(track_chunk(midi, 2)), "4D 54 72 6B 00 00 00 35 " + track_start(2) +
                                             " 00 E2 77 42 00 92 53 64 06 82 53 00 00 FF 2F 00");
    EXPECT_EQ(midi.size(), 14u + 8 + 0x38 + 8 + 0x36 + 8 + 0x35);
}

TEST(PlayedPitch, IsTheNearestKeyBentToThePlayersWholeHertz) {
    const struct {
        unsigned divisor;
        int key, bend;  // key -1: no sound
        const char* why;
    } cases[] = {
        {0, -1, 0, "divisor 0: the player plays a rest"},
        {1, -1, 0, "99320 Hz: above every key"},
        {7, -1, 0, "14188 Hz: above key 127 bent up 2 semitones"},
        {8, 127, 7460, "12415 Hz, the highest that sounds: 17.9 cents below key 127"},
        {9, 125, 7296, "11035 Hz"},
        {16, 115, 7454, "6207 Hz"},
        {112, 81, 8674, "886 Hz: 11.8 cents above A5"},
        {113, 81, kNoBend, "878 Hz: 3.9 cents below A5, near enough"},
        {225, 69, kNoBend, "441 Hz"},
        {226, 69, kNoBend, "439 Hz"},
        {254, 67, kNoBend, "391 Hz: 4.4 cents below G4"},
        {357, 61, 8401, "278 Hz: 5.1 cents above C#4, just bent"},
        {451, 57, kNoBend, "220 Hz: A3 exactly"},
        {500, 55, 8913, "198 Hz"},
        {1008, 43, kNoBend, "98 Hz: G2 within 0.02 cents"},
        {1023, 43, 7466, "97 Hz, the lowest: 17.7 cents below G2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "divisor " << c.divisor << ", " << c.why);
        const std::optional<sounding_pitch> pitch = played_pitch(c.divisor);
        if (c.key < 0) {
            EXPECT_FALSE(pitch);
        } else {
            ASSERT_TRUE(pitch);
            EXPECT_EQ(*pitch, (sounding_pitch{c.key, c.bend}));
        }
    }
}

TEST(PlayedPitch, EverySoundingDivisorIsWithinFiveCentsOfThePlayer) {
    for (unsigned divisor = 8; divisor <= 1023; ++divisor) {
        SCOPED_TRACE(testing::Message() << "divisor " << divisor);
        const std::optional<sounding_pitch> pitch = played_pitch(divisor);
        ASSERT_TRUE(pitch);
        const double semitones = pitch->key + (pitch->bend - 8192) / 4096.0;
        const double hz = 440.0 * std::pow(2.0, (semitones - 69) / 12);
        const double player_hz = double(99320 / divisor);
        const double key_hz = 440.0 * std::pow(2.0, (pitch->key - 69) / 12.0);
        EXPECT_LE(std::abs(1200 * std::log2(hz / player_hz)), 5.0);
        EXPECT_EQ(pitch->bend == kNoBend, std::abs(1200 * std::log2(player_hz / key_hz)) <= 5.0)
            << "a bend only where the key is off by more than 5 cents";
    }
}

TEST(WriteMidiAsPlayed, WritesABendOnlyWhenTheNoteNeedsAnotherOne) {
    const auto midi = as_played(tune_of(
        {tone(1, 112), tone(1, 112), tone(1, 451), tone(1, 500), tone(1, 451), tone(1, 254)}));
    EXPECT_EQ(part1_events(midi),
              "00 E0 62 43 00 90 51 64 06 80 51 00 "  // 886 Hz: bent up
              "00 90 51 64 06 80 51 00 "              // the same again: no new bend
              "00 E0 00 40 00 90 39 64 06 80 39 00 "  // 220 Hz, on its key: bend reset
              "00 E0 51 45 00 90 37 64 06 80 37 00 "  // 198 Hz: bent up
              "00 E0 00 40 00 90 39 64 06 80 39 00 "  // 220 Hz: reset again
              "00 90 43 64 06 80 43 00 "              // 391 Hz, near its key: stays unbent
              "00 FF 2F 00");
}

TEST(WriteMidiAsPlayed, SilencesPassIntoTheNextEventsTime) {
    const auto midi = as_played(tune_of({rest(2), tone(3, 0), tone(1, 7), tone(1, 451), rest(4)}));
    // 2 + 3 + 1 ticks of silence (a rest, divisor 0, a pitch above every key) are 36 MIDI
    // ticks before the tone; the closing rest's 24 come before the end of the track.
    EXPECT_EQ(part1_events(midi), "24 90 39 64 06 80 39 00 18 FF 2F 00");
}

TEST(WriteMidiAsPlayed, NotesLastThePassesThePlayerHoldsThemFor) {
    const struct {
        uint16_t duration;
        const char* note_off_delta;
    } cases[] = {
        {16, "60"},            // 96
        {0, "06"},             // sounds for one pass
        {0x7FFF, "8B FF 7A"},  // 196602: no 16-bit wrap as in the default conversion
        {0x8000, "8C 80 00"},  // 32768 passes
        {0x8001, "06"},        // negative: one pass
        {0xFFFF, "06"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "duration " << c.duration);
        EXPECT_EQ(part1_events(as_played(tune_of({tone(c.duration, 451)}))),
                  std::string("00 90 39 64 ") + c.note_off_delta + " 80 39 00 00 FF 2F 00");
    }
}

TEST(WriteMidiAsPlayed, ASilenceLongerThanADeltaCanHoldIsCarriedByAnEmptyTextEvent) {
    // 1366 rests of 32768 passes are 268566528 MIDI ticks, past the 2^28 - 1 of one delta:
    // the first 1365 (268369920, FF FC 80 00) go with an empty text event.
    std::vector<noteType> notes(1366, rest(0x8000));
    notes.push_back(tone(1, 451));
    EXPECT_EQ(part1_events(as_played(tune_of(notes))),
              "FF FC 80 00 FF 01 00 8C 80 00 90 39 64 06 80 39 00 00 FF 2F 00");
}

}  // namespace
