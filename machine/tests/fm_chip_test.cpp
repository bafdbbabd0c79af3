/*
 * Drives the FM chip as a program would, through its select and data ports, and checks what comes
 * back. The timer tests write presets and control bits, move time on with advance() and read the
 * overflow flags from the status port, often one nanosecond or one count either side of the
 * expected moment. The waveform tests key on one voice and look at the samples from generate(),
 * which needs no call to advance().
 */
#include "machine/fm_chip.h"

#include <gtest/gtest.h>

#include <vector>

namespace machine {
namespace {

constexpr Nanoseconds kMicrosecond = 1000;

class FmChipTest : public ::testing::Test {
protected:
    // The select write must come first, because the data write goes to whichever register was
    // selected last.
    void write(uint8_t reg, uint8_t value) {
        chip.writePort(platform::kFmSelectPort, reg);
        chip.writePort(platform::kFmDataPort, value);
    }
    // Keeps the three flag bits: 0xC0 means timer 1 has overflowed, 0xA0 timer 2 and 0xE0 both,
    // the top bit being set with either.
    uint8_t timerBits() const { return chip.readPort(platform::kFmSelectPort) & 0xE0; }

    FmChip chip;
};

TEST_F(FmChipTest, DetectionSequenceSeesTimer1Overflow) {
    // 0x60 masks both timers and 0x80 then clears their flags, so the status starts from 0.
    // Control 0x21 below starts timer 1 with timer 2 masked.
    write(0x04, 0x60);
    write(0x04, 0x80);
    EXPECT_EQ(timerBits(), 0x00);
    write(0x02, 0xFF);
    write(0x04, 0x21);
    chip.advance(79 * kMicrosecond);
    EXPECT_EQ(timerBits(), 0x00) << "one count of timer 1 takes 80 us";
    chip.advance(2 * kMicrosecond);
    EXPECT_EQ(timerBits(), 0xC0);
    write(0x04, 0x60);
    write(0x04, 0x80);
    EXPECT_EQ(timerBits(), 0x00);
}

TEST_F(FmChipTest, StatusLowBitsAreZeroAndDataPortReadsOpen) {
    write(0x02, 0xFF);
    write(0x03, 0xFF);
    write(0x04, 0x03);
    // 400 us is past the first overflow of both timers, at 80 us and 320 us.
    chip.advance(400 * kMicrosecond);
    EXPECT_EQ(chip.readPort(platform::kFmSelectPort), 0xE0);
    EXPECT_EQ(chip.readPort(platform::kFmDataPort), 0xFF);
}

struct TimerCase {
    const char* what;
    uint8_t preset_reg;
    uint8_t preset;
    // Written to register 0x04: bits 0 and 1 start timers 1 and 2, 0x40 and 0x20 mask them.
    uint8_t control;
    Nanoseconds quiet_until;  // no flag up to here
    Nanoseconds flagged_by;   // flag raised by here (0: never within 100 ms)
    uint8_t status;
};

class FmTimerTable : public FmChipTest, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(FmTimerTable, FlagRisesAtOverflow) {
    const TimerCase& c = GetParam();
    write(c.preset_reg, c.preset);
    write(0x04, c.control);
    chip.advance(c.quiet_until);
    EXPECT_EQ(timerBits(), 0x00) << c.what;
    // Only the time still missing is added: for 79'999 and 80'000 that is 1 ns, so the flag must
    // rise exactly there. A case with flagged_by 0 runs on to 100 ms in total and must still read
    // 0.
    const Nanoseconds rest =
        (c.flagged_by != 0 ? c.flagged_by : 100'000 * kMicrosecond) - c.quiet_until;
    chip.advance(rest);
    EXPECT_EQ(timerBits(), c.status) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FmTimerTable,
    ::testing::Values(
        TimerCase{"timer 1, one count", 0x02, 0xFF, 0x01, 79'999, 80'000, 0xC0},
        TimerCase{"timer 1, 16 counts", 0x02, 0xF0, 0x01, 16 * 80'000 - 1, 16 * 80'000, 0xC0},
        TimerCase{"timer 1, 256 counts", 0x02, 0x00, 0x01, 256 * 80'000 - 1, 256 * 80'000, 0xC0},
        TimerCase{"timer 2 counts every 320 us", 0x03, 0xFF, 0x02, 319'999, 320'000, 0xA0},
        TimerCase{"timer 2, 10 counts", 0x03, 0xF6, 0x02, 10 * 320'000 - 1, 10 * 320'000, 0xA0},
        TimerCase{"timer 1 masked", 0x02, 0xFF, 0x41, 1'000'000, 0, 0x00},
        TimerCase{"timer 2 masked", 0x03, 0xFF, 0x22, 1'000'000, 0, 0x00},
        TimerCase{"timer 1 not started", 0x02, 0xFF, 0x00, 1'000'000, 0, 0x00},
        TimerCase{"timer 1 started, timer 2 masked", 0x02, 0xFF, 0x21, 79'999, 80'000, 0xC0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(FmChipTest, ClearingFlagsIgnoresTheOtherBitsOfTheWrite) {
    write(0x02, 0xFF);
    write(0x04, 0x01);
    chip.advance(80 * kMicrosecond);
    ASSERT_EQ(timerBits(), 0xC0);
    // Its start bits are 0, yet the timer keeps running: only the flags change.
    write(0x04, 0x80);
    EXPECT_EQ(timerBits(), 0x00);
    chip.advance(80 * kMicrosecond);
    EXPECT_EQ(timerBits(), 0xC0);
}

TEST_F(FmChipTest, OverflowReloadsThePreset) {
    write(0x02, 0xFC);  // 4 counts per overflow
    write(0x04, 0x01);
    chip.advance(4 * 80 * kMicrosecond);
    ASSERT_EQ(timerBits(), 0xC0);
    write(0x04, 0x80);
    // 319 us, 1 us short of four counts. Counting from 0 would take 256 counts, so the flag after
    // the last microsecond shows the reload.
    chip.advance(3 * 80 * kMicrosecond + 79 * kMicrosecond);
    EXPECT_EQ(timerBits(), 0x00) << "counting restarts from the preset, not from 0";
    chip.advance(1 * kMicrosecond);
    EXPECT_EQ(timerBits(), 0xC0);
}

TEST_F(FmChipTest, PresetWrittenWhileRunningTakesEffectAtReload) {
    write(0x02, 0xFE);
    write(0x04, 0x01);
    // The running count keeps its two steps from 0xFE, so the first overflow still comes at 160
    // us. Only the reload picks up 0x00, which makes the next one take 256 counts.
    write(0x02, 0x00);
    chip.advance(2 * 80 * kMicrosecond);
    ASSERT_EQ(timerBits(), 0xC0);
    write(0x04, 0x80);
    chip.advance(255 * 80 * kMicrosecond);
    EXPECT_EQ(timerBits(), 0x00);
    chip.advance(80 * kMicrosecond);
    EXPECT_EQ(timerBits(), 0xC0);
}

TEST_F(FmChipTest, StoppedTimerHoldsAndRestartLoadsThePreset) {
    write(0x02, 0xF0);
    write(0x04, 0x01);
    // Stops one count short of the overflow. Had the restart resumed the held count, the flag
    // would rise after one more count instead of 16.
    chip.advance(15 * 80 * kMicrosecond);
    write(0x04, 0x00);
    chip.advance(10'000 * kMicrosecond);
    EXPECT_EQ(timerBits(), 0x00);
    write(0x04, 0x01);
    chip.advance(15 * 80 * kMicrosecond);
    EXPECT_EQ(timerBits(), 0x00) << "restart counts 16 again";
    chip.advance(80 * kMicrosecond);
    EXPECT_EQ(timerBits(), 0xC0);
}

TEST_F(FmChipTest, TimeSplitIntoOddSpansCountsTheSame) {
    write(0x03, 0x00);  // 256 * 320 us = 81.92 ms per overflow
    write(0x04, 0x02);
    Nanoseconds elapsed = 0;
    // The spans run 1, 8, 57, 400, 2801 ns and so on, never above 100'003, so each is shorter than
    // one 320 us count and the chip has to carry the fractions over. The strict bound leaves a
    // remainder above 0 for the last advance, which lands exactly on the overflow.
    for (Nanoseconds span = 1; elapsed + span < 81'920'000; span = span * 7 % 100'003 + 1) {
        chip.advance(span);
        elapsed += span;
    }
    EXPECT_EQ(timerBits(), 0x00);
    chip.advance(81'920'000 - elapsed);
    EXPECT_EQ(timerBits(), 0xA0);
}

TEST_F(FmChipTest, LatchSelectsTheRegisterForEveryDataWrite) {
    chip.writePort(platform::kFmSelectPort, 0xA1);
    EXPECT_EQ(chip.selectedRegister(), 0xA1);
    chip.writePort(platform::kFmDataPort, 0x03);
    chip.writePort(platform::kFmDataPort, 0x04);  // the latch stays: the same register again
    chip.writePort(platform::kFmSelectPort, 0xB1);
    chip.writePort(platform::kFmDataPort, 0x32);
    chip.writePort(0x38A, 0x55);  // not the chip's port
    EXPECT_EQ(chip.registerValue(0xA1), 0x04);
    EXPECT_EQ(chip.registerValue(0xB1), 0x32);
    EXPECT_EQ(chip.selectedRegister(), 0xB1);
    for (int reg = 0; reg < 256; ++reg) {
        if (reg != 0xA1 && reg != 0xB1) {
            EXPECT_EQ(chip.registerValue(reg), 0) << reg;
        }
    }
}

// A single voice on channel 0: modulator silent, carrier full, waveform wave on the carrier.
std::vector<int16_t> renderCarrier(FmChip& chip, uint8_t test_reg, uint8_t wave) {
    // Key-on (0x20 in register 0xB0) comes last, so the note starts with its settings complete.
    // The frequency number is 0x203 in block 4, which gives 515 / 65536 of a period per sample, or
    // about 32 periods in the 4096 samples.
    const uint8_t writes[][2] = {{0x01, test_reg}, {0x20, 0x01}, {0x23, 0x01}, {0x40, 0x3F},
                                 {0x43, 0x00},     {0x63, 0xF0}, {0x83, 0x00}, {0xE3, wave},
                                 {0xC0, 0x00},     {0xA0, 0x03}, {0xB0, 0x32}};
    for (const auto& w : writes) {
        chip.writePort(platform::kFmSelectPort, w[0]);
        chip.writePort(platform::kFmDataPort, w[1]);
    }
    std::vector<int16_t> out(4096);
    chip.generate(out.data(), out.size());
    return out;
}

TEST(FmWaveformSelect, StoredWaveformSoundsOnlyWhileEnabled) {
    // Each rendering gets a new chip, so all start from the same state and can be compared sample
    // by sample.
    FmChip sine_chip;
    const auto sine = renderCarrier(sine_chip, 0x00, 0);
    FmChip disabled_chip;
    EXPECT_EQ(renderCarrier(disabled_chip, 0x00, 1), sine) << "enable bit clear: still a sine";
    EXPECT_EQ(disabled_chip.registerValue(0xE3), 1) << "the register file keeps the value";
    FmChip enabled_chip;
    const auto half_sine = renderCarrier(enabled_chip, 0x20, 1);
    EXPECT_NE(half_sine, sine);
    int negative = 0;
    for (int16_t s : half_sine)
        negative += s < 0;
    EXPECT_EQ(negative, 0) << "waveform 1 is the positive half of the sine";
}

TEST(FmWaveformSelect, TogglingTheEnableBitSwitchesStoredWaveforms) {
    FmChip chip;
    renderCarrier(chip, 0x00, 1);
    auto negativeSamples = [&chip] {
        std::vector<int16_t> out(2048);
        chip.generate(out.data(), out.size());
        int negative = 0;
        for (int16_t s : out)
            negative += s < 0;
        return negative;
    };
    // The note goes on sounding between calls. A sine is below 0 about half the time, near 1000 of
    // 2048 samples, so 500 is a wide margin.
    EXPECT_GT(negativeSamples(), 500);
    chip.writePort(platform::kFmSelectPort, 0x01);
    chip.writePort(platform::kFmDataPort, 0x20);
    EXPECT_EQ(negativeSamples(), 0) << "turning the bit on writes the stored waveform through";
    // Register 0x01 is still selected, so the data write alone clears the enable bit.
    chip.writePort(platform::kFmDataPort, 0x00);
    EXPECT_GT(negativeSamples(), 500) << "turning it off brings back the sine";
}

}  // namespace
}  // namespace machine
