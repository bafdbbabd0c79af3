// Naming what the machine sounds: FM block and F-number, or a speaker divisor, to a note
// name, and the short history that answers "which notes at time t".
#include "host/sounding_notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

constexpr machine::Nanoseconds kMs = 1'000'000;

TEST(SoundingNoteName, NamesFmAndSpeakerTonesByTheNearestNote) {
    struct Case {
        const char* what;
        double hz;
        const char* name;
    };
    const Case cases[] = {
        // The player's FM settings: 391 Hz is block 4, F-number 515; 198 Hz block 3, 522.
        {"block 4, F-number 515", fmToneHz(4, 515), "G4"},
        {"block 3, F-number 522", fmToneHz(3, 522), "G3"},
        {"block 4, F-number 578 (A4 as written)", fmToneHz(4, 578), "A4"},
        {"block 1, F-number 1023", fmToneHz(1, 1023), "G2"},
        {"block 7, F-number 1023", fmToneHz(7, 1023), "G8"},
        {"block 0, F-number 0: a rest", fmToneHz(0, 0), "-"},
        {"speaker divisor 2712 (440 Hz)", speakerToneHz(2712), "A4"},
        {"speaker divisor 4560 (262 Hz)", speakerToneHz(4560), "C4"},
        {"speaker divisor 0 (65536: 18 Hz)", speakerToneHz(0), "D0"},
        {"silence", 0.0, "-"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(soundingNoteName(c.hz), c.name) << c.what << ": " << c.hz << " Hz";
    EXPECT_NEAR(fmToneHz(4, 515), 390.7, 0.1);
    EXPECT_NEAR(speakerToneHz(2712), 439.96, 0.01);
}

// The player's writes for one note on a channel: key off, F-number low, key on.
void strike(SoundingNotes& notes, machine::Nanoseconds at, int channel, unsigned block,
            unsigned f_number) {
    notes.registerWritten(at, uint8_t(0xB0 + channel), 0x00);
    notes.registerWritten(at, uint8_t(0xA0 + channel), uint8_t(f_number & 0xFF));
    notes.registerWritten(at, uint8_t(0xB0 + channel), uint8_t(0x20 | block << 2 | f_number >> 8));
}

TEST(SoundingNotes, AnswersForAnyMomentOfItsHistory) {
    SoundingNotes notes;
    strike(notes, 0, 0, 4, 578);       // A4
    strike(notes, 0, 1, 3, 515);       // G3
    strike(notes, 18 * kMs, 2, 0, 0);  // a rest
    notes.speakerChanged(0, true, 2712);
    strike(notes, 36 * kMs, 0, 4, 515);           // G4
    notes.registerWritten(54 * kMs, 0xB1, 0x00);  // key off
    notes.speakerChanged(54 * kMs, false, 0);

    struct Case {
        machine::Nanoseconds at;
        std::vector<std::string> fm;
        std::string speaker;
    };
    const Case cases[] = {
        {-1, {"-", "-", "-"}, "-"},  // before anything
        {0, {"A4", "G3", "-"}, "A4"},        {35 * kMs, {"A4", "G3", "-"}, "A4"},
        {36 * kMs, {"G4", "G3", "-"}, "A4"}, {54 * kMs, {"G4", "-", "-"}, "-"},
        {900 * kMs, {"G4", "-", "-"}, "-"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(notes.namesAt(c.at, true), c.fm) << c.at;
        EXPECT_EQ(notes.namesAt(c.at, false), std::vector<std::string>{c.speaker}) << c.at;
    }
}

TEST(SoundingNotes, KeepsTheNoteInForceAtTheStartOfItsWindowAndForgetsOlderOnes) {
    SoundingNotes notes;
    strike(notes, 0, 0, 4, 578);                                       // A4, then nothing for long
    strike(notes, SoundingNotes::kHistory_ns + 500 * kMs, 0, 4, 515);  // G4
    strike(notes, 2 * SoundingNotes::kHistory_ns + 1000 * kMs, 0, 3, 515);  // G3
    // A4 was replaced by G4 more than a window before the last change: forgotten.
    EXPECT_EQ(notes.namesAt(100 * kMs, true)[0], "-");
    // G4 was still sounding when the window began.
    EXPECT_EQ(notes.namesAt(SoundingNotes::kHistory_ns + 600 * kMs, true)[0], "G4");
    EXPECT_EQ(notes.namesAt(2 * SoundingNotes::kHistory_ns + 1000 * kMs, true)[0], "G3");
}

}  // namespace
}  // namespace host
