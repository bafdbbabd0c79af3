// The seven routines forward to the installed machine; with none, an empty bus answers.
#include "platform/platform.h"
#include "platform/recorded_test.h"

#include <gtest/gtest.h>

namespace {

using platform::RecordingMachine;
using Kind = RecordingMachine::Kind;

using PlatformTest = platform::RecordedTest;

// The fixture has already installed the machine, so the free functions land in its log. Both
// events carry time 0 because port accesses take no emulated time.
TEST_F(PlatformTest, PortsReachTheMachine) {
    machine.setStatusByte(0x1F);
    platform::outportb(0x388, 0xBD);
    EXPECT_EQ(platform::inportb(0x388), 0x1F);
    ASSERT_EQ(machine.events().size(), 2u);
    EXPECT_EQ(describe(machine.events()[0]), "0 out 388 BD");
    EXPECT_EQ(describe(machine.events()[1]), "0 in 388 1F");
}

TEST_F(PlatformTest, SoundProgramsTheTimerDivisor) {
    struct Case {
        uint16_t hz;
        int32_t divisor;
    };
    // The divisor is the whole part of 1193181 / hz: 391 Hz gives 3051.6, cut to 3051. 19 Hz is
    // the lowest tone let through, 65535 the highest a 16-bit argument can hold.
    for (Case c : {Case{19, 62799}, Case{391, 3051}, Case{33784, 35}, Case{65535, 18}}) {
        machine.clearEvents();
        platform::sound(c.hz);
        auto on = machine.eventsOf(Kind::SpeakerOn);
        ASSERT_EQ(on.size(), 1u) << c.hz << " Hz";
        EXPECT_EQ(on[0].value, c.divisor) << c.hz << " Hz";
    }
}

// 18 Hz would need the divisor 66287, above the 65535 that 16 bits hold, and 0 would divide by
// zero, so sound() returns before it reaches the machine.
TEST_F(PlatformTest, SoundBelowTheLowestToneLeavesTheSpeakerAlone) {
    for (uint16_t hz : {0, 1, 18})
        platform::sound(hz);
    EXPECT_TRUE(machine.events().empty());
}

TEST_F(PlatformTest, NosoundDelayKbhitAndClockForward) {
    platform::nosound();
    platform::delay(1000);
    EXPECT_EQ(platform::kbhit(), 0);
    machine.pressKey();
    EXPECT_EQ(platform::kbhit(), 1);
    // The delay of 1000 ms makes 18.2 ticks, cut to 18; the key checks moved no time.
    EXPECT_EQ(platform::clock(), 18);
    std::vector<Kind> kinds;
    for (const auto& event : machine.events())
        kinds.push_back(event.kind);
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::SpeakerOff, Kind::Delay, Kind::KeyCheck,
                                        Kind::KeyCheck, Kind::Clock}));
}

TEST(EmptyBus, AnswersLikeAPcWithoutTheCard) {
    platform::installMachine(nullptr);
    platform::outportb(0x388, 0x04);
    EXPECT_EQ(platform::inportb(0x388), 0xFF);
    EXPECT_EQ(platform::kbhit(), 0);
    // The clock keeps running so that a wait on it ends.
    int32_t first = platform::clock();
    // Compared with the first reading, not a fixed number: the empty bus lives as long as the
    // program and installing it does not reset its count.
    EXPECT_EQ(platform::clock(), first + 1);
}

TEST(EmptyBus, InstallingAMachineAndNullptrSwitchesBetweenThem) {
    RecordingMachine machine;
    platform::installMachine(&machine);
    EXPECT_EQ(&platform::installedMachine(), &machine);
    // The platform keeps only a pointer, so the local machine has to be uninstalled before it goes
    // out of scope.
    platform::installMachine(nullptr);
    EXPECT_NE(&platform::installedMachine(), &machine);
    platform::outportb(0x389, 1);
    EXPECT_TRUE(machine.events().empty());
}

}  // namespace
