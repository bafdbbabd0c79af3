// Detection against the software PC's model of the chip, whose timer 1 really runs.
#include "adlib/adlib.h"
#include "machine/software_pc_machine.h"
#include "platform/recorded_test.h"

#include <gtest/gtest.h>

namespace {

// Puts the software PC behind the seam. Each clock read lets a millisecond of emulated time
// pass, as a real PC's time passes while it polls, so that the tick wait ends.
class ChipModelMachine final : public machine::SoftwarePcMachine {
public:
    ChipModelMachine() : SoftwarePcMachine(nullptr) {}
    void delayMs(uint16_t delay_ms) override { pc_.advance(delay_ms * kNsPerMs); }
    bool keyWaiting() override { return false; }
    int32_t clockTicks() override {
        pc_.advance(kNsPerMs);
        return pc_.clockTicks();
    }
    int stoppingSignal() const override { return 0; }

    static constexpr machine::Nanoseconds kNsPerMs = 1'000'000;
};

TEST(AdlibExistsOnTheChipModel, FindsTheCard) {
    ChipModelMachine chip;
    platform::InstalledMachine installed(chip);
    EXPECT_EQ(AdlibExists(), 1);
    // The test leaves both timers stopped and their flags cleared.
    EXPECT_EQ(ReadFM() & 0xE0, 0);
}

}  // namespace
