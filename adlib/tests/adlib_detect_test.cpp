// Card detection, the tick wait and SBI instrument files.
#include "adlib/adlib.h"
#include "platform/platform.h"
#include "platform/recorded_test.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::RecordingMachine;
using Kind = RecordingMachine::Kind;

// Adds to the recorded fixture a one-line view of the event order, so a test can check which calls
// Wait makes and in what sequence.
class RecordedTest : public platform::RecordedTest {
protected:
    std::string kinds() const {
        std::string text;
        for (const auto& event : machine.events())
            text += std::string(kindName(event.kind)) + " ";
        return text;
    }
};

using WaitTest = RecordedTest;

TEST_F(WaitTest, ZeroReturnsWithoutReadingTheClock) {
    Wait(0);
    EXPECT_TRUE(machine.events().empty());
}

TEST_F(WaitTest, ReadsTheClockBeforeTheKeyboardUntilTheGoal) {
    // The first read, 100, sets the goal at 110. Reads of 105 and 109 fall short and are each
    // followed by a key check; 110 ends the wait before the keyboard is asked. A further read
    // would make at() throw.
    const std::vector<int32_t> clock = {100, 105, 109, 110};
    machine.setClockReader([&](int64_t read) { return clock.at(read); });
    Wait(10);
    EXPECT_EQ(kinds(), "clock clock kbhit clock kbhit clock ");
}

TEST_F(WaitTest, NegativeCountEndsAtTheFirstCheck) {
    // The goal lies five ticks behind the first read, so the second read already meets it and the
    // keyboard is not asked.
    Wait(-5);
    EXPECT_EQ(kinds(), "clock clock ");
}

TEST_F(WaitTest, GoalWrapsWithTheClockInsteadOfOverflowing) {
    // 0x7FFFFFF0 + 0x20 is 0x80000010, a negative number as int32_t, and Wait compares signed
    // values.
    machine.setClockReader([](int64_t) { return 0x7FFFFFF0; });
    Wait(0x20);  // the goal wraps negative, so the clock is already past it
    EXPECT_EQ(kinds(), "clock clock ");
}

TEST_F(WaitTest, WaitingKeyCutsItShortAndStaysQueued) {
    machine.pressKey();
    Wait(10);
    // The first clock read sets the goal and the second tests it; only then is the key noticed.
    EXPECT_EQ(kinds(), "clock clock kbhit ");
    EXPECT_EQ(machine.keysWaiting(), 1);
}

TEST_F(WaitTest, KeyArrivingDuringTheWaitEndsIt) {
    // Time moves only as the clock is read, one millisecond a read, so the wait can end exactly at
    // the key's 20 ms, far short of 1000 ticks.
    machine.setClockReadAdvanceMs(1);
    machine.pressKeyAt(20);
    Wait(1000);
    EXPECT_EQ(machine.nowMs(), 20);
    EXPECT_EQ(machine.keysWaiting(), 1);
}

using AdlibExistsTest = RecordedTest;

// Register writes pace themselves with 41 status reads each: stat1 follows two writes, stat2
// two more.
constexpr int64_t kStat1Read = 2 * 41;
// Reads are numbered from 0, so stat1 is read 82 and stat2 is read 82 + 1 + 82 = 165. A change to
// the pacing counts in WriteFM moves both.
constexpr int64_t kStat2Read = kStat1Read + 1 + 2 * 41;

TEST_F(AdlibExistsTest, JudgesTheTimerFlagsBeforeAndAfterTheWait) {
    struct Case {
        uint8_t stat1;
        uint8_t stat2;
        int16_t found;
    };
    // The second case shows that the low five bits do not count. The others fail for one reason
    // each: timer 2's flag set in stat2, a flag already up in stat1, no timer run at all, bit 7
    // missing, and all bits high.
    for (Case c :
         {Case{0x00, 0xC0, 1}, Case{0x1F, 0xDF, 1}, Case{0x00, 0xE0, 0}, Case{0x80, 0xC0, 0},
          Case{0x20, 0xC0, 0}, Case{0x00, 0x00, 0}, Case{0x00, 0x40, 0}, Case{0xFF, 0xFF, 0}}) {
        // A new machine for each case starts the read numbers afresh, so that kStat1Read and
        // kStat2Read fit again.
        RecordingMachine chip;
        chip.setClockReadAdvanceMs(5);
        chip.setPortReader([c](uint16_t, int64_t read) {
            if (read == kStat1Read)
                return c.stat1;
            if (read == kStat2Read)
                return c.stat2;
            // The pacing reads get a value that fails both checks (0x55 & 0xE0 is 0x40), so
            // judging the wrong read cannot pass for a found card.
            return uint8_t{0x55};
        });
        platform::InstalledMachine installed(chip);
        EXPECT_EQ(AdlibExists(), c.found)
            << std::hex << "stat1 " << int(c.stat1) << " stat2 " << int(c.stat2);
        // Six register writes of 41 reads each plus the two judged reads make 248.
        EXPECT_EQ(chip.count(Kind::PortRead), kStat2Read + 1 + 2 * 41);
    }
}

TEST_F(AdlibExistsTest, StartsTimerOneWaitsTenTicksAndStopsIt) {
    machine.setClockReadAdvanceMs(5);
    AdlibExists();
    EXPECT_EQ(machine.fmTranscript(), "04=60\n04=80\n02=FF\n04=21\n04=60\n04=80\n");
    // Ten ticks of 18.2 a second: the wait lasts about 550 ms.
    auto clock = machine.eventsOf(Kind::Clock);
    ASSERT_GE(clock.size(), 2u);
    // The first clock value is the base of the goal and the last is the one that met it. Steps of
    // 5 ms are much shorter than a tick, so no tick is skipped and the difference is exactly 10.
    EXPECT_EQ(clock.back().value - clock.front().value, 10);
}

TEST_F(AdlibExistsTest, WaitingKeyMakesStat2FollowTheTimerStart) {
    machine.pressKey();
    machine.setStatusByte(0x00);
    EXPECT_EQ(AdlibExists(), 0);
    auto events = machine.events();
    // After the start of timer 1 (the fourth write): two clock reads, one key check, stat2.
    int dataWrites = 0;
    // Only writes to the data port count, one per register write, so the loop leaves i just past
    // the fourth write's data byte.
    size_t i = 0;
    for (; i < events.size() && dataWrites < 4; ++i) {
        if (events[i].kind == Kind::PortWrite && events[i].port == 0x389)
            ++dataWrites;
    }
    // Skips the status reads that pace the fourth write, which brings i to Wait's first clock
    // read.
    i += 35;
    ASSERT_LT(i + 3, events.size());
    EXPECT_EQ(events[i].kind, Kind::Clock);
    EXPECT_EQ(events[i + 1].kind, Kind::Clock);
    EXPECT_EQ(events[i + 2].kind, Kind::KeyCheck);
    EXPECT_EQ(events[i + 3].kind, Kind::PortRead);
    EXPECT_EQ(machine.keysWaiting(), 1);
}

TEST(AdlibExistsOnEmptyBus, NoCardAnswersSoNoneIsFound) {
    platform::installMachine(nullptr);
    EXPECT_EQ(AdlibExists(), 0);
}

// --- LoadSBI -------------------------------------------------------------------------------

class LoadSbiTest : public ::testing::Test {
protected:
    // In the test's own folder, which goes with the fixture however the test ends.
    std::string writeFile(const std::vector<uint8_t>& bytes) {
        return dir_.write("instrument.sbi", bytes);
    }

    // An SBI file: the header bytes are 0xEE, the record counts up from 0x01.
    static std::vector<uint8_t> sbi(size_t size) {
        std::vector<uint8_t> bytes(size, 0xEE);
        // Byte 36 becomes 1 and byte 46 becomes 11. A size of 36 or less leaves header bytes only.
        for (size_t i = 36; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i - 35);
        return bytes;
    }

    // Comparing raw bytes covers every field at once; the struct is 11 single bytes, so there is
    // no padding to upset it.
    static std::vector<uint8_t> bytesOf(const FMInstrument& ins) {
        const auto* raw = reinterpret_cast<const uint8_t*>(&ins);
        return {raw, raw + sizeof ins};
    }

    // These values occur nowhere in what sbi() writes, so a byte that was left alone can be told
    // from one that was loaded.
    FMInstrument before{{0xA0, 0xA1}, {0xA2, 0xA3}, {0xA4, 0xA5}, {0xA6, 0xA7}, {0xA8, 0xA9}, 0xAA};
    testsupport::TempDir dir_{"adlib_sbi"};
};

TEST_F(LoadSbiTest, MissingFileGivesZeroAndLeavesTheInstrument) {
    FMInstrument ins = before;
    EXPECT_EQ(LoadSBI(dir_.file("no_such_dir/none.sbi").c_str(), ins), 0);
    EXPECT_EQ(bytesOf(ins), bytesOf(before));
}

TEST_F(LoadSbiTest, FullFileFillsAllFieldsFromBytes36To46) {
    // 47 is the 36 header bytes plus the 11 of the record; 52 adds five trailing bytes that must
    // be left unread.
    for (size_t size : {47, 52}) {
        FMInstrument ins = before;
        EXPECT_EQ(LoadSBI(writeFile(sbi(size)).c_str(), ins), 1);
        EXPECT_EQ(bytesOf(ins), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}))
            << size << " bytes";
        EXPECT_EQ(ins.SoundCharacteristic[0], 1);
        EXPECT_EQ(ins.Feedback, 11);
    }
}

TEST_F(LoadSbiTest, ShortFileKeepsTheBytesItDoesNotSupply) {
    struct Case {
        size_t size;
        std::vector<uint8_t> expected;
    };
    // 40 bytes supply the first four of the record and 46 all but Feedback. The last three sizes
    // end in or right after the header, so nothing is copied.
    const std::vector<Case> cases = {
        {40, {1, 2, 3, 4, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA}},
        {46, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xAA}},
        {36, bytesOf(before)},
        {10, bytesOf(before)},
        {0, bytesOf(before)},
    };
    for (const Case& c : cases) {
        FMInstrument ins = before;
        // The result is 1 even for an empty file: it tells that the file was opened, not that a
        // record was read.
        EXPECT_EQ(LoadSBI(writeFile(sbi(c.size)).c_str(), ins), 1) << c.size << " bytes";
        EXPECT_EQ(bytesOf(ins), c.expected) << c.size << " bytes";
    }
}

}  // namespace
