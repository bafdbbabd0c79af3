// The playback loop, run on the recording machine: what each pass sends to the chip and
// the speaker, how many passes a tune lasts, and how it stops.
#include "play/sequencer.h"

#include "platform/platform.h"
#include "platform/recorded_test.h"
#include "tune_bytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using platform::RecordingMachine;
using Kind = RecordingMachine::Kind;

// What one pass did before its delay: "reg=value" for each FM register write, sound(divisor)
// and nosound for the speaker.
struct PassLog {
    std::vector<std::string> passes;
    std::string after;  // from the last delay to the end
};

PassLog passesOf(const RecordingMachine& machine) {
    PassLog run;
    std::string current;
    uint8_t selected = 0;
    auto add = [&](const std::string& item) { current += (current.empty() ? "" : " ") + item; };
    for (const auto& event : machine.events()) {
        char text[24];
        switch (event.kind) {
        case Kind::PortWrite:
            if (event.port == 0x388)
                selected = static_cast<uint8_t>(event.value);
            if (event.port == 0x389) {
                std::snprintf(text, sizeof text, "%02X=%02X", selected,
                              static_cast<unsigned>(event.value));
                add(text);
            }
            break;
        case Kind::SpeakerOn:
            std::snprintf(text, sizeof text, "sound(%d)", static_cast<int>(event.value));
            add(text);
            break;
        case Kind::SpeakerOff:
            add("nosound");
            break;
        case Kind::Delay:
            run.passes.push_back(current);
            current.clear();
            break;
        default:
            break;
        }
    }
    run.after = current;
    return run;
}

// Key-offs of the three channels, then the reset: 245 clears, waveform select, rhythm mode.
std::string fmStop() {
    std::string text = "B0=00 B1=00 B2=00";
    char write[8];
    for (int reg = 0x01; reg <= 0xF5; ++reg) {
        std::snprintf(write, sizeof write, " %02X=00", reg);
        text += write;
    }
    return text + " 01=20 BD=20";
}

class SequencerTest : public platform::RecordedTest {
protected:
    void TearDown() override {
        adlibPlay = false;
        speakerPlay = false;
    }

    void play(const std::vector<uint8_t>& bytes, bool fm, bool speaker) {
        adlibPlay = fm;
        speakerPlay = speaker;
        TuneFile file(bytes);
        playTune(file.get());
    }
};

// 254: 391 Hz, block 4, F-number 515; the speaker's divisor 1193181 / 391.
constexpr const char* kOn254Ch0 = "B0=00 A0=03 B0=32";
constexpr const char* kOn254Ch1 = "B1=00 A1=03 B1=32";
constexpr const char* kOn254Ch2 = "B2=00 A2=03 B2=32";

TEST_F(SequencerTest, PartOfTwoTenTickNotesEndsTheTuneAfterTwentyOnePasses) {
    play(tuneBytes({{tone(10, 254), tone(10, 500)}, {tone(100, 254)}, {tone(200, 254)}}), true,
         true);
    PassLog run = passesOf(machine);
    std::vector<std::string> expected(21);
    expected[0] = std::string(kOn254Ch0) + " nosound sound(3051) " + kOn254Ch1 + " " + kOn254Ch2;
    // 500: 198 Hz, block 3, F-number 522.
    expected[10] = "B0=00 A0=0A B0=2E nosound sound(6026)";
    // The trailer and the two bytes after it: part 2's first duration, 100 = 64 00, makes
    // divisor 576: 172 Hz, block 2, F-number 906.
    expected[20] = "B0=00 A0=8A B0=2B nosound sound(6937)";
    EXPECT_EQ(run.passes, expected);
    EXPECT_EQ(run.after, fmStop() + " nosound");
    for (const auto& delay : machine.eventsOf(Kind::Delay))
        EXPECT_EQ(delay.value, 18);
    EXPECT_EQ(machine.nowMs(), 21 * 18);
}

TEST_F(SequencerTest, RecordReadAtTheTrailerTakesItsPitchFromTheNextPart) {
    struct Case {
        uint16_t secondPartFirstDuration;
        const char* lastPass;
    };
    for (Case c : {Case{100, "B0=00 A0=8A B0=2B nosound sound(6937)"},  // divisor 576, 172 Hz
                   Case{256, "B0=00 A0=00 B0=20 nosound"}}) {           // 00 01: a rest
        machine.clearEvents();
        play(tuneBytes({{tone(3, 254)}, {tone(c.secondPartFirstDuration, 254)}, {tone(500, 254)}}),
             true, true);
        PassLog run = passesOf(machine);
        ASSERT_EQ(run.passes.size(), 4u) << c.secondPartFirstDuration;
        EXPECT_EQ(run.passes[3], c.lastPass) << c.secondPartFirstDuration;
    }
}

TEST_F(SequencerTest, KeyDuringAPassEndsTheTuneAfterThatPassAndStaysQueued) {
    machine.pressKeyAfterDelay(5);
    play(tuneBytes({{tone(10, 254)}, {tone(10, 254)}, {tone(10, 254)}}), true, true);
    PassLog run = passesOf(machine);
    EXPECT_EQ(run.passes.size(), 5u);
    EXPECT_EQ(run.after, fmStop() + " nosound");
    EXPECT_EQ(machine.keysWaiting(), 1);
    auto checks = machine.eventsOf(Kind::KeyCheck);
    ASSERT_EQ(checks.size(), 5u);
    EXPECT_EQ(checks.back().value, 1);
}

TEST_F(SequencerTest, KeyAlreadyWaitingAllowsOnePass) {
    machine.pressKey();
    play(tuneBytes({{tone(10, 254)}, {tone(10, 254)}, {tone(10, 254)}}), false, true);
    EXPECT_EQ(machine.count(Kind::Delay), 1);
    EXPECT_EQ(machine.keysWaiting(), 1);
}

TEST_F(SequencerTest, DurationsAreSignedSixteenBitTicks) {
    struct Case {
        uint16_t duration;
        int passes;  // that the note sounds
    };
    const Case cases[] = {{0x8000, 32768}, {0xFFFF, 1}, {0x8001, 1},    {0, 1},
                          {1, 1},          {2, 2},      {0x7FFF, 32767}};
    for (Case c : cases) {
        machine.clearEvents();
        // The note, a 5-tick note after it, then the trailer's pass; parts 2 and 3 last longer.
        play(tuneBytes({{tone(c.duration, 254), tone(5, 500)},
                        {tone(0x7FFF, 254), tone(0x7FFF, 254)},
                        {tone(0x7FFF, 254), tone(0x7FFF, 254)}}),
             true, false);
        PassLog run = passesOf(machine);
        ASSERT_EQ(run.passes.size(), static_cast<size_t>(c.passes + 5 + 1)) << c.duration;
        EXPECT_EQ(run.passes[c.passes].substr(0, 17), "B0=00 A0=0A B0=2E") << c.duration;
        for (int pass = 1; pass < c.passes; ++pass) {
            ASSERT_EQ(run.passes[pass].find("B0="), std::string::npos)
                << c.duration << " pass " << pass + 1;
        }
    }
}

TEST_F(SequencerTest, PartOfAtMostSixBytesEndsTheTuneAfterTheFirstPass) {
    const std::vector<uint8_t> record = {0x03, 0x00, 0x0F, 0x0E, 0x00};  // 3 ticks of 254
    const std::vector<uint8_t> longPart = {0xE8, 0x03, 0x0F, 0x0E, 0x00, 0xFF, 0xFF};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t passes;
    };
    std::vector<uint8_t> six = record;
    six.push_back(0xFF);
    std::vector<uint8_t> seven = six;
    seven.push_back(0xFF);
    const std::vector<Case> cases = {
        {"empty", {}, 1},
        {"trailer only", {0xFF, 0xFF}, 1},
        {"six bytes", six, 1},
        {"seven bytes", seven, 4},  // its record for 3 passes, then the trailer's
    };
    for (int shortPart = 0; shortPart < 3; ++shortPart) {
        for (const Case& c : cases) {
            std::vector<std::vector<uint8_t>> parts = {longPart, longPart, longPart};
            parts[shortPart] = c.bytes;
            machine.clearEvents();
            play(partsAsBytes(parts), true, false);
            PassLog run = passesOf(machine);
            EXPECT_EQ(run.passes.size(), c.passes) << c.what << " in part " << shortPart + 1;
            // One record was read from the short part in the first pass and keyed on.
            char fNumberWrite[8];
            std::snprintf(fNumberWrite, sizeof fNumberWrite, "A%d=", shortPart);
            EXPECT_NE(run.passes.at(0).find(fNumberWrite), std::string::npos) << c.what;
        }
    }
}

TEST_F(SequencerTest, OffsetsOutOfOrderEndTheTuneAfterTheFirstPass) {
    // Part 2 begins before part 1: the end test for part 1 holds at once.
    std::vector<uint8_t> bytes = {0x12, 0x00, 0x08, 0x00, 0x16, 0x00, 0x1D, 0x00};
    for (int i = 0; i < 3; ++i) {
        for (uint8_t b : {0x0A, 0x00, 0x0F, 0x0E, 0x00, 0xFF, 0xFF})
            bytes.push_back(b);
    }
    play(bytes, true, false);
    EXPECT_EQ(machine.count(Kind::Delay), 1);
}

TEST_F(SequencerTest, OffsetsOf32768OrMoreEndTheirPartWithoutSeeking) {
    for (int field = 0; field < 4; ++field) {
        for (uint16_t offset : {0x8000, 0xFFFF}) {
            std::vector<uint8_t> bytes =
                tuneBytes({{tone(10, 254)}, {tone(10, 254)}, {tone(10, 254)}});
            bytes[2 * field] = static_cast<uint8_t>(offset & 0xFF);
            bytes[2 * field + 1] = static_cast<uint8_t>(offset >> 8);
            machine.clearEvents();
            play(bytes, true, false);
            PassLog run = passesOf(machine);
            EXPECT_EQ(run.passes.size(), 1u) << "field " << field << " offset " << offset;
            if (field < 3) {
                // The part that starts out of range reads nothing: a rest of no length.
                char rest[24];
                std::snprintf(rest, sizeof rest, "B%d=00 A%d=00 B%d=20", field, field, field);
                EXPECT_NE(run.passes.at(0).find(rest), std::string::npos) << run.passes.at(0);
            }
        }
    }
}

TEST_F(SequencerTest, PositionThatWouldPass32767EndsThePartInsteadOfWrapping) {
    // Parts 1 and 2 last 1000 ticks; part 3 sits at the top of the signed range: its second
    // record starts at 32763, so its next position would be 32768.
    constexpr int kThirdPart = 32758;
    std::vector<uint8_t> bytes(32772, 0);
    const std::vector<uint8_t> header = {0x08, 0x00, 0x0F, 0x00, kThirdPart & 0xFF, kThirdPart >> 8,
                                         0xFF, 0x7F};
    std::copy(header.begin(), header.end(), bytes.begin());
    const std::vector<uint8_t> longNote = {0xE8, 0x03, 0x0F, 0x0E, 0x00};
    std::copy(longNote.begin(), longNote.end(), bytes.begin() + 8);
    std::copy(longNote.begin(), longNote.end(), bytes.begin() + 15);
    const std::vector<uint8_t> shortNotes = {0x01, 0x00, 0x0F, 0x0E, 0x00,
                                             0x01, 0x00, 0x1F, 0x04, 0x00};
    std::copy(shortNotes.begin(), shortNotes.end(), bytes.begin() + kThirdPart);
    play(bytes, true, false);
    PassLog run = passesOf(machine);
    ASSERT_EQ(run.passes.size(), 2u);
    EXPECT_EQ(run.passes[1], "B2=00 A2=0A B2=2E");
}

TEST_F(SequencerTest, RecordCutShortByTheEndOfTheFileReadsAsZeros) {
    // Part 3 ends first: its trailer FF FF is the end of the file, so the record read there
    // lasts -1 ticks and is a rest.
    play(tuneBytes({{tone(50, 254)}, {tone(50, 254)}, {tone(2, 254)}}), true, false);
    PassLog run = passesOf(machine);
    ASSERT_EQ(run.passes.size(), 3u);
    EXPECT_EQ(run.passes[2], "B2=00 A2=00 B2=20");
}

TEST_F(SequencerTest, ToneOfDivisorZeroSoundsAsARestAndTheRunGoesOn) {
    play(tuneBytes({{{3, 0x40, 0x00}, tone(2, 254)}, {tone(50, 254)}, {tone(50, 254)}}), true,
         true);
    PassLog run = passesOf(machine);
    ASSERT_EQ(run.passes.size(), 6u);
    EXPECT_EQ(run.passes[0].substr(0, 27), "B0=00 A0=00 B0=20 nosound B");
    EXPECT_EQ(run.passes[3], std::string(kOn254Ch0) + " nosound sound(3051)");
}

TEST_F(SequencerTest, SpeakerFollowsPartOneAsUnsignedWholeHertz) {
    // Divisor 1: 99320 Hz reaches the speaker as 33784 Hz, divisor 35.
    play(tuneBytes({{{2, 0x40, 0x01}, rest(2), tone(2, 254)}, {tone(50, 300)}, {tone(50, 400)}}),
         false, true);
    PassLog run = passesOf(machine);
    ASSERT_EQ(run.passes.size(), 7u);
    EXPECT_EQ(run.passes[0], "nosound sound(35)");
    EXPECT_EQ(run.passes[2], "nosound");  // a rest stays silent
    EXPECT_EQ(run.passes[4], "nosound sound(3051)");
    EXPECT_EQ(run.after, "nosound");
}

TEST_F(SequencerTest, EachOutputAloneLeavesTheOtherUntouched) {
    const auto bytes =
        tuneBytes({{tone(10, 254), tone(10, 500)}, {tone(100, 254)}, {tone(200, 254)}});
    play(bytes, true, false);
    EXPECT_EQ(machine.count(Kind::SpeakerOn) + machine.count(Kind::SpeakerOff), 0);
    EXPECT_GT(machine.count(Kind::PortWrite), 0);
    machine.clearEvents();
    play(bytes, false, true);
    EXPECT_EQ(machine.count(Kind::PortWrite) + machine.count(Kind::PortRead), 0);
    EXPECT_GT(machine.count(Kind::SpeakerOn), 0);
}

TEST_F(SequencerTest, ShortOrEmptyFileEndsAfterOnePass) {
    for (const std::vector<uint8_t>& bytes :
         {std::vector<uint8_t>{}, std::vector<uint8_t>{0x08, 0x00, 0x0F}}) {
        machine.clearEvents();
        play(bytes, true, true);
        EXPECT_EQ(machine.count(Kind::Delay), 1) << bytes.size() << " bytes";
    }
}

}  // namespace
