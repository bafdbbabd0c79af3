/*
 * Checks the recording machine directly, without installing it behind the platform routines. Each
 * test builds its own machine, scripts it, makes calls as the code under test would, and then
 * compares the answers and the log. Together they pin down what moves emulated time, when
 * scheduled keys arrive, which read index a script sees and how FM writes are paired with
 * registers.
 */
#include "platform/recording_machine.h"

#include <gtest/gtest.h>

namespace {

using platform::RecordingMachine;
using Kind = RecordingMachine::Kind;

TEST(RecordingMachine, DelaysMoveEmulatedTimeAndTheClockFollows) {
    RecordingMachine machine;
    struct Step {
        uint16_t delay_ms;
        int64_t now_ms;
        int32_t ticks;
    };
    // 18.2 ticks a second: a tick every 54.9 ms.
    for (Step s : {Step{54, 54, 0}, Step{1, 55, 1}, Step{54, 109, 1}, Step{1, 110, 2},
                   Step{890, 1000, 18}, Step{9000, 10000, 182}}) {
        // The delays add up from step to step; the clock reads in between move no time, since no
        // advance is set.
        machine.delayMs(s.delay_ms);
        EXPECT_EQ(machine.nowMs(), s.now_ms);
        EXPECT_EQ(machine.clockTicks(), s.ticks) << "at " << s.now_ms << " ms";
    }
    EXPECT_EQ(machine.delayCount(), 6);
}

TEST(RecordingMachine, ClockReadsCanMoveTimeOn) {
    RecordingMachine machine;
    // 55 ms is just over one tick. Time moves before the answer is worked out, so the reads happen
    // at 55 ms and 110 ms and give 1 and 2.
    machine.setClockReadAdvanceMs(55);
    EXPECT_EQ(machine.clockTicks(), 1);
    EXPECT_EQ(machine.clockTicks(), 2);
    EXPECT_EQ(machine.nowMs(), 110);
}

TEST(RecordingMachine, ScriptedClockAnswersEachRead) {
    RecordingMachine machine;
    machine.setClockReader([](int64_t read) { return static_cast<int32_t>(100 + 3 * read); });
    EXPECT_EQ(machine.clockTicks(), 100);
    EXPECT_EQ(machine.clockTicks(), 103);
    auto reads = machine.eventsOf(Kind::Clock);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].value, 103);
}

TEST(RecordingMachine, KeyAfterTheNthDelayStaysUntilConsumed) {
    RecordingMachine machine;
    machine.pressKeyAfterDelay(2);
    machine.delayMs(18);
    EXPECT_FALSE(machine.keyWaiting());
    machine.delayMs(18);
    EXPECT_TRUE(machine.keyWaiting());
    // Asked twice because a check must leave the key in the queue; only consumeKey() takes it out.
    EXPECT_TRUE(machine.keyWaiting());
    EXPECT_TRUE(machine.consumeKey());
    EXPECT_FALSE(machine.keyWaiting());
    EXPECT_FALSE(machine.consumeKey());
}

TEST(RecordingMachine, KeyAtATimeArrivesWithTheDelayOrClockReadThatReachesIt) {
    RecordingMachine machine;
    machine.pressKeyAt(100);
    // Stops 1 ms short of the key. The clock read below adds the missing millisecond, and a key
    // due at exactly the time reached has arrived.
    machine.delayMs(99);
    EXPECT_FALSE(machine.keyWaiting());
    machine.setClockReadAdvanceMs(1);
    machine.clockTicks();
    EXPECT_TRUE(machine.keyWaiting());
}

TEST(RecordingMachine, KeysQueueUp) {
    RecordingMachine machine;
    machine.pressKey();
    // A fresh machine has already reached time 0 and delay 0, so this key and the next arrive at
    // once.
    machine.pressKeyAt(0);
    machine.pressKeyAfterDelay(0);
    EXPECT_EQ(machine.keysWaiting(), 3);
    EXPECT_TRUE(machine.consumeKey());
    EXPECT_EQ(machine.keysWaiting(), 2);
}

TEST(RecordingMachine, PortReadsGiveTheStatusByteOrTheScript) {
    RecordingMachine machine;
    EXPECT_EQ(machine.readPort(0x388), 0xFF);
    machine.setStatusByte(0x06);
    EXPECT_EQ(machine.readPort(0x388), 0x06);
    // Two reads came before, so the script sees the indexes 2, 3 and 4: the first is too early for
    // 0xC0, the second gets it, and the third asks another port.
    machine.setPortReader([](uint16_t port, int64_t read) {
        return static_cast<uint8_t>(port == 0x388 && read >= 3 ? 0xC0 : 0x00);
    });
    EXPECT_EQ(machine.readPort(0x388), 0x00);
    EXPECT_EQ(machine.readPort(0x388), 0xC0);
    EXPECT_EQ(machine.readPort(0x201), 0x00);
}

TEST(RecordingMachine, EventsCarryTheirTime) {
    RecordingMachine machine;
    machine.speakerOn(3051);
    // The delay is stamped with its start, 0, and whatever follows it with its end, 18.
    machine.delayMs(18);
    machine.speakerOff();
    const auto& events = machine.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(describe(events[0]), "0 speaker-on 3051");
    EXPECT_EQ(describe(events[1]), "0 delay 18");
    EXPECT_EQ(describe(events[2]), "18 speaker-off 0");
    EXPECT_EQ(machine.count(Kind::SpeakerOn), 1);
    machine.clearEvents();
    EXPECT_TRUE(machine.events().empty());
}

TEST(RecordingMachine, TranscriptPairsEachDataWriteWithTheLastSelectedRegister) {
    RecordingMachine machine;
    machine.writePort(0x388, 0xA1);
    // Reading the select port must not change the selected register.
    machine.readPort(0x388);
    machine.writePort(0x389, 0x03);
    machine.writePort(0x389, 0x04);  // the latch keeps its register
    machine.writePort(0x388, 0xB1);
    machine.writePort(0x388, 0x01);  // only the last selection counts
    machine.writePort(0x389, 0x20);
    machine.writePort(0x42, 0x99);  // not an FM port
    EXPECT_EQ(machine.fmTranscript(), "A1=03\nA1=04\n01=20\n");
}

}  // namespace
