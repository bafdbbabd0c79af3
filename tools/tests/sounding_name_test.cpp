// The status line names a note as the notation writes it: every pitch in the playable
// range, stored as its divisor, turned by the player into a frequency and then into the
// FM chip's block and F-number (or the speaker's timer divisor), comes back to its name.
#include <gtest/gtest.h>

#include <string>

#include "host/sounding_notes.h"
#include "platform/platform.h"
#include "platform/recorded_test.h"
#include "play/note_reader.h"
#include "tools/notation.h"

namespace {

// The block and F-number the player sets on channel 0 for a frequency.
double fm_hz_played(float hz) {
    platform::RecordingMachine machine;
    platform::InstalledMachine installed(machine);
    playFrequency(0, hz);
    unsigned a0 = 0, b0 = 0, selected = 0;
    for (const auto& event : machine.eventsOf(platform::RecordingMachine::Kind::PortWrite)) {
        if (event.port == 0x388)
            selected = unsigned(event.value);
        if (event.port == 0x389 && selected == 0xA0)
            a0 = unsigned(event.value);
        if (event.port == 0x389 && selected == 0xB0)
            b0 = unsigned(event.value);
    }
    EXPECT_NE(b0 & 0x20, 0u) << hz << " Hz is not keyed on";
    return host::fmToneHz(b0 >> 2 & 7, (b0 & 3) << 8 | a0);
}

// The speaker's tone for the frequency, at the timer divisor that sound() sets.
double speaker_hz_played(float hz) {
    platform::RecordingMachine machine;
    platform::InstalledMachine installed(machine);
    platform::sound(uint16_t(hz));
    const auto starts = machine.eventsOf(platform::RecordingMachine::Kind::SpeakerOn);
    EXPECT_EQ(starts.size(), 1u) << hz << " Hz";
    return starts.empty() ? 0 : host::speakerToneHz(uint16_t(starts.front().value));
}

TEST(SoundingName, EveryPlayablePitchComesBackAsItsName) {
    for (int number = pitchNumber("G2"); number <= pitchNumber("G8"); ++number) {
        const std::string name = pitchName(number);
        const unsigned divisor = closestDivisor(pitchHz(number));
        const float hz = noteConvert(uint8_t(divisor >> 4), uint8_t(divisor & 0x0F), 0);
        EXPECT_EQ(host::soundingNoteName(fm_hz_played(hz)), name) << "on the FM chip";
        EXPECT_EQ(host::soundingNoteName(speaker_hz_played(hz)), name) << "on the speaker";
    }
    // A flat is named by its sharp, the one name the line uses for that key.
    EXPECT_EQ(host::soundingNoteName(pitchHz(pitchNumber("Bb4"))), "A#4");
}

}  // namespace
