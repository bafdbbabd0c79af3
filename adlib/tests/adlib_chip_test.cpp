// Detection against the software PC's model of the chip, whose timer 1 really runs.
#include "adlib/adlib.h"
#include "machine/emulated_time.h"
#include "machine/software_pc.h"
#include "platform/machine.h"
#include "platform/recorded_test.h"

#include <gtest/gtest.h>

namespace {

// Puts the software PC behind the seam. Each clock read lets a millisecond of emulated time
// pass, as a real PC's time passes while it polls, so that the tick wait ends.
class ChipModelMachine final : public platform::Machine {
public:
    void writePort(uint16_t port, uint8_t value) override { pc_.writePort(port, value); }
    uint8_t readPort(uint16_t port) override { return pc_.readPort(port); }
    void speakerOn(uint16_t pitDivisor) override { pc_.speakerOn(pitDivisor); }
    void speakerOff() override { pc_.speakerOff(); }
    void delayMs(uint16_t delay_ms) override {
        pc_.advance(delay_ms * machine::kNanosecondsPerMillisecond);
    }
    bool keyWaiting() override { return false; }
    int32_t clockTicks() override {
        pc_.advance(machine::kNanosecondsPerMillisecond);
        return pc_.clockTicks();
    }

private:
    machine::SoftwarePc pc_{nullptr};
};

TEST(AdlibExistsOnTheChipModel, FindsTheCard) {
    ChipModelMachine chip;
    platform::InstalledMachine installed(chip);
    EXPECT_EQ(AdlibExists(), 1);
    // The test leaves both timers stopped and their flags cleared.
    EXPECT_EQ(ReadFM() & 0xE0, 0);
}

}  // namespace
