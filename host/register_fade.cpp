/*
 * Keeps each level as the tune wrote it and derives the faded one from that each time, so
 * attenuation never piles up from one step to the next. Writes coming in and time moving on both
 * go through the same curve and the same per-slot rule; what was last sent is remembered, so
 * passing time adds a write only where a level changes. Nothing here checks that times ascend: an
 * earlier time after a later one would raise the volume again.
 */
#include "host/register_fade.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace host {

namespace {

constexpr uint8_t kLevelBase = 0x40;
constexpr uint8_t kConnectionBase = 0xC0;
constexpr uint8_t kLevelMask = 0x3F;  // the low 6 bits; the top 2 scale by key
constexpr int kMostSteps = kLevelMask;
constexpr double kDecibelsPerStep = 0.75;

// An operator's slot (register - 0x40) as the chip lays them out: six slots in each row of
// eight, the first three the modulators of channels 3r to 3r + 2, the next three their
// carriers; slots 6, 7, 14 and 15 hold no operator.
int channelOfSlot(int slot) {
    // Slot 11 is row 1, position 3: channel 1 * 3 + 0 = 3, as its carrier.
    return slot / 8 * 3 + slot % 8 % 3;
}
bool isCarrier(int slot) {
    return slot % 8 >= 3;
}
bool isOperator(int slot) {
    return slot % 8 < 6;
}

}  // namespace

// An end at or before start becomes start + 1, which keeps the division in stepsAt() from being by
// zero.
RegisterFade::RegisterFade(machine::RegisterWriteObserver& log, machine::Nanoseconds start,
                           machine::Nanoseconds end)
    : log_(log), start_(start), end_(std::max(end, start + 1)) {}

int RegisterFade::stepsAt(machine::Nanoseconds at) const {
    if (at < start_)
        return 0;
    if (at >= end_)
        return kMostSteps;
    // Halfway, the gain is 0.5, or 6.02 dB, which rounds to 8 steps.
    const double fallen = static_cast<double>(at - start_) / static_cast<double>(end_ - start_);
    const double gain = 0.5 * (1 + std::cos(std::numbers::pi * fallen));
    // Just before end the cosine can round to -1, and the logarithm of zero is infinite.
    if (gain <= 0)
        return kMostSteps;
    const double decibels = -20 * std::log10(gain);
    return std::min(kMostSteps, static_cast<int>(std::lround(decibels / kDecibelsPerStep)));
}

bool RegisterFade::reachesOutput(int slot) const {
    return isOperator(slot) && (isCarrier(slot) || additive_[size_t(channelOfSlot(slot))]);
}

uint8_t RegisterFade::fadedLevel(int slot, int steps) const {
    const uint8_t written = level_[size_t(slot)];
    if (!reachesOutput(slot))
        return written;
    // Without the cap the sum could carry into the key scaling bits: 0x3A + 8 would be 0x42.
    const int level = std::min(kMostSteps, (written & kLevelMask) + steps);
    return static_cast<uint8_t>((written & ~kLevelMask) | level);
}

void RegisterFade::registerWritten(machine::Nanoseconds at, uint8_t reg, uint8_t value) {
    // A mode change alters no level here; the next timePassed() in the fade fades or restores the
    // modulator.
    if (reg >= kConnectionBase && reg < kConnectionBase + kChannels)
        additive_[size_t(reg - kConnectionBase)] = (value & 1u) != 0;
    if (reg < kLevelBase || reg >= kLevelBase + kOperatorSlots) {
        log_.registerWritten(at, reg, value);
        return;
    }
    const int slot = reg - kLevelBase;
    written_[size_t(slot)] = true;
    level_[size_t(slot)] = value;
    sent_[size_t(slot)] = fadedLevel(slot, stepsAt(at));
    log_.registerWritten(at, reg, sent_[size_t(slot)]);
}

void RegisterFade::timePassed(machine::Nanoseconds at) {
    if (at < start_)
        return;
    const int steps = stepsAt(at);
    for (int slot = 0; slot < kOperatorSlots; ++slot) {
        // A register the tune never wrote gets no write from the fade either.
        if (!written_[size_t(slot)])
            continue;
        const uint8_t level = fadedLevel(slot, steps);
        if (level == sent_[size_t(slot)])
            continue;
        sent_[size_t(slot)] = level;
        log_.registerWritten(at, static_cast<uint8_t>(kLevelBase + slot), level);
    }
}

}  // namespace host
