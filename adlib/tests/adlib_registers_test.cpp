// Register writes of the FM driver, checked as "reg=value" transcripts of the port writes.
#include "adlib/adlib.h"
#include "platform/platform.h"
#include "platform/recorded_test.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using platform::RecordingMachine;
using Kind = RecordingMachine::Kind;

using AdlibTest = platform::RecordedTest;

// Comparing the whole event list fixes the order as well as the counts: the register select, its
// pause, the data byte, then the longer pause before any later write.
TEST_F(AdlibTest, WriteFmSelectsWaitsSixReadsWritesDataWaitsThirtyFive) {
    WriteFM(0xA1, 0x03);
    std::string expected = "0 out 388 A1\n";
    for (int i = 0; i < 6; ++i)
        expected += "0 in 388 FF\n";
    expected += "0 out 389 03\n";
    for (int i = 0; i < 35; ++i)
        expected += "0 in 388 FF\n";
    std::string actual;
    for (const auto& event : machine.events())
        actual += describe(event) + "\n";
    EXPECT_EQ(actual, expected);
}

TEST_F(AdlibTest, OnlyTheLowBytesReachTheChip) {
    // 0x1A0 is cut to A0 and 0x123 to 23; -1 and -2 become FF and FE.
    WriteFM(0x1A0, 0x123);
    WriteFM(-1, -2);
    EXPECT_EQ(machine.fmTranscript(), "A0=23\nFF=FE\n");
}

TEST_F(AdlibTest, ReadFmIsOneStatusReadGivenAsZeroTo255) {
    machine.setStatusByte(0xE0);
    // The top bit is set on purpose: a sign-extended byte would come back as -32 instead of 224.
    EXPECT_EQ(ReadFM(), 0xE0);
    EXPECT_EQ(machine.count(Kind::PortRead), 1);
    EXPECT_EQ(machine.eventsOf(Kind::PortRead)[0].port, 0x388);
}

TEST_F(AdlibTest, KeyOnWritesFNumberLowThenKeyBlockAndHighBits) {
    struct Case {
        const char* what;
        int16_t voice;
        int16_t f_number;
        int16_t block;
        const char* transcript;
    };
    // In the first case 515 is 0x203, giving 03 and then 02 | 10 | 20 = 32. In the last, 0x7FF >>
    // 8 is 7, whose top bit falls into the block field, and 8 << 2 is 0x20, which coincides with
    // the key bit, so B2 gets 27.
    const Case cases[] = {
        {"in range", 1, 515, 4, "A1=03\nB1=32\n"},
        {"F-number zero still sets the key bit", 0, 0, 0, "A0=00\nB0=20\n"},
        {"largest F-number and block", 2, 1023, 7, "A2=FF\nB2=3F\n"},
        // Nothing is masked: out of range, the bits spill into the neighbours.
        {"out of range", 2, 0x7FF, 8, "A2=FF\nB2=27\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine.clearEvents();
        FMKeyOn(c.voice, c.f_number, c.block);
        EXPECT_EQ(machine.fmTranscript(), c.transcript);
    }
}

TEST_F(AdlibTest, VoicesAreTakenModuloElevenAsSignedRemainders) {
    struct Case {
        int16_t voice;
        const char* transcript;
    };
    // 10 is the highest remainder and 11 wraps to 0. A C++ remainder keeps its sign, so -1 stays
    // -1 and B0 - 1 is AF.
    for (Case c : {Case{0, "B0=00\n"}, Case{8, "B8=00\n"}, Case{10, "BA=00\n"}, Case{11, "B0=00\n"},
                   Case{23, "B1=00\n"}, Case{-1, "AF=00\n"}}) {
        machine.clearEvents();
        FMKeyOff(c.voice);
        EXPECT_EQ(machine.fmTranscript(), c.transcript) << "voice " << c.voice;
    }
}

TEST_F(AdlibTest, SetVoiceOnChannelFourUsesCellNine) {
    // Each byte is different and they count up in field order, so a swapped pair or a wrong
    // register shows in the transcript.
    FMInstrument ins{{0x01, 0x02}, {0x03, 0x04}, {0x05, 0x06}, {0x07, 0x08}, {0x09, 0x0A}, 0x0B};
    // Channel 4 gives cell 1 + 8 = 9, hence 29 for the first operator and 2C for the second;
    // feedback goes by channel, to C4.
    FMSetVoice(4, ins);
    EXPECT_EQ(machine.fmTranscript(),
              "29=01\n2C=02\n49=03\n4C=04\n69=05\n6C=06\n89=07\n8C=08\nE9=09\nEC=0A\nC4=0B\n");
}

TEST_F(AdlibTest, CarrierLevelRegisterFollowsTheCellOffsets) {
    // The second operator of channel v sits at 0x43 + (v mod 3) + 8 * (v div 3).
    const std::array<const char*, 12> expected = {"43=00\n", "44=00\n", "45=00\n", "4B=00\n",
                                                  "4C=00\n", "4D=00\n", "53=00\n", "54=00\n",
                                                  "55=00\n", "5B=00\n", "5C=00\n", "43=00\n"};
    // Voice 10 is cell 1 + 24 = 25 (0x19), which gives 5C; voice 11 wraps to channel 0 and writes
    // 43 again.
    for (int16_t voice = 0; voice < 12; ++voice) {
        machine.clearEvents();
        FMSetVolume(voice, 0);
        EXPECT_EQ(machine.fmTranscript(), expected[voice]) << "voice " << voice;
    }
}

TEST_F(AdlibTest, VoiceVolumeWritesFortyPlusTheChannelNotTheCell) {
    FMVoiceVolume(3, 0x3F);
    // 14 modulo 11 is 3, so this lands on the same register as the call before.
    FMVoiceVolume(14, 0x10);
    EXPECT_EQ(machine.fmTranscript(), "43=3F\n43=10\n");
}

TEST_F(AdlibTest, ResetClearsEveryRegisterThenEnablesWaveformsAndRhythmMode) {
    FMReset();
    auto writes = machine.fmWrites();
    // 245 clearing writes for 01 to F5, plus the two that enable.
    ASSERT_EQ(writes.size(), 247u);
    for (int i = 0; i < 245; ++i) {
        EXPECT_EQ(writes[i].first, 0x01 + i);
        EXPECT_EQ(writes[i].second, 0);
    }
    std::array<int, 256> registers;
    // -1 marks a register that was not written. The loop below replays the writes in order, so
    // each entry ends as the last value sent.
    registers.fill(-1);
    for (auto [reg, value] : writes)
        registers[reg] = value;
    for (int reg = 0x02; reg <= 0xF5; ++reg) {
        // BD is cleared and then set again, so it is checked apart below, as is 01, where this
        // loop does not start.
        if (reg != 0xBD) {
            EXPECT_EQ(registers[reg], 0) << std::hex << reg;
        }
    }
    EXPECT_EQ(registers[0x01], 0x20);
    EXPECT_EQ(registers[0xBD], 0x20);
    // The neighbours on either side of the cleared range must stay untouched.
    EXPECT_EQ(registers[0x00], -1);
    EXPECT_EQ(registers[0xF6], -1);
}

TEST_F(AdlibTest, EveryRegisterWriteIsTwoPortWritesAndFortyOneStatusReads) {
    FMReset();
    EXPECT_EQ(machine.count(Kind::PortWrite), 2 * 247);
    EXPECT_EQ(machine.count(Kind::PortRead), 41 * 247);
    // 2 port writes and 41 reads make 43 events for each register write; the total shows that
    // nothing else, such as a clock read, takes place.
    EXPECT_EQ(machine.events().size(), 43u * 247);
}

}  // namespace
