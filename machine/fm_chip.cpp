/*
 * Turns port accesses into register writes, timer state and sound. A select write latches a
 * register number, and data writes then go to that register, through a matching kHandlers entry or
 * else straight to the core. Timers move only in advance() and the core only in generate(), so the
 * caller has to drive both. Status is worked out from the timer flags at each read.
 */
#include "machine/fm_chip.h"

#include <algorithm>
#include <utility>

namespace machine {

namespace {

constexpr uint8_t kWaveformSelectEnable = 0x20;  // register 0x01
constexpr uint8_t kFirstWaveformReg = 0xE0;
constexpr uint8_t kLastWaveformReg = 0xF5;

constexpr uint8_t kClearFlags = 0x80;  // register 0x04
constexpr uint8_t kMaskTimer1 = 0x40;
constexpr uint8_t kMaskTimer2 = 0x20;
constexpr uint8_t kStartTimer2 = 0x02;
constexpr uint8_t kStartTimer1 = 0x01;

constexpr uint8_t kStatusAnyFlag = 0x80;
constexpr uint8_t kStatusTimer1 = 0x40;
constexpr uint8_t kStatusTimer2 = 0x20;

constexpr uint8_t kOpenBus = 0xFF;  // the data port cannot be read

}  // namespace

void FmTimer::start() {
    // Writing the start bit again to a running timer leaves it counting.
    if (running)
        return;
    running = true;
    count = preset;
    since_tick_ns = 0;
}

void FmTimer::advance(Nanoseconds span) {
    if (!running)
        return;
    const Nanoseconds elapsed_ns = since_tick_ns + span;
    const int64_t ticks = elapsed_ns / tick_ns;
    // The part of a tick left over carries into the next call, so cutting time into short spans
    // loses nothing.
    since_tick_ns = elapsed_ns % tick_ns;
    const int64_t ticks_to_overflow = 256 - count;
    if (ticks < ticks_to_overflow) {
        count += static_cast<int>(ticks);
        return;
    }
    // A masked timer still wraps and reloads; only the flag is withheld.
    if (!masked)
        flag = true;
    // The preset is at most 255, so a cycle is at least one tick and the remainder below is
    // defined. One span may cover several overflows: from count 250 with preset 200, 66 ticks
    // overflow after 6, then 60 % 56 leaves 4, giving 204.
    const int64_t ticks_per_cycle = 256 - preset;
    count = preset + static_cast<int>((ticks - ticks_to_overflow) % ticks_per_cycle);
}

const std::array<FmChip::Handler, 5> FmChip::kHandlers = {{
    {0x01, 0x01, &FmChip::writeTest},
    {0x02, 0x02, &FmChip::writeTimer1Preset},
    {0x03, 0x03, &FmChip::writeTimer2Preset},
    {0x04, 0x04, &FmChip::writeTimerControl},
    {kFirstWaveformReg, kLastWaveformReg, &FmChip::writeWaveform},
}};

FmChip::FmChip() = default;

void FmChip::writePort(uint16_t port, uint8_t value) {
    if (port == platform::kFmSelectPort) {
        selected_ = value;
    } else if (port == platform::kFmDataPort) {
        writeRegister(selected_, value);
    }
}

uint8_t FmChip::readPort(uint16_t port) const {
    return port == platform::kFmSelectPort ? status() : kOpenBus;
}

uint8_t FmChip::status() const {
    uint8_t status = 0;
    if (timer1_.flag)
        status |= kStatusTimer1;
    if (timer2_.flag)
        status |= kStatusTimer2;
    if (status != 0)
        status |= kStatusAnyFlag;
    return status;
}

void FmChip::advance(Nanoseconds span) {
    timer1_.advance(span);
    timer2_.advance(span);
}

void FmChip::generate(int16_t* out, size_t count) {
    // Samples produced here do not advance the core or core_samples_.
    if (!core_written_) {
        std::fill_n(out, count, int16_t{0});
        return;
    }
    core_.generate(out, count);
    core_samples_ += static_cast<int64_t>(count);
}

void FmChip::writeToCore(uint8_t reg, uint8_t value) {
    core_written_ = true;
    core_.writeRegister(reg, value);
}

void FmChip::writeRegister(uint8_t reg, uint8_t value) {
    // Stored before dispatch, so a waveform written while selection is disabled is kept for
    // writeTest() to send later.
    registers_[reg] = value;
    for (const Handler& handler : kHandlers) {
        if (reg >= handler.first_reg && reg <= handler.last_reg) {
            (this->*handler.write)(reg, value);
            return;
        }
    }
    writeToCore(reg, value);
}

void FmChip::writeTest(uint8_t, uint8_t value) {
    // The core ignores the enable bit, so it gets the waveforms that are in force: the
    // stored ones while enabled, sines (0) while not.
    const bool enabled = (value & kWaveformSelectEnable) != 0;
    // Without a change of the enable bit nothing is sent, so such a write does not mark the core
    // as written.
    if (enabled == waveform_select_enabled_)
        return;
    waveform_select_enabled_ = enabled;
    for (int reg = kFirstWaveformReg; reg <= kLastWaveformReg; ++reg) {
        writeToCore(static_cast<uint8_t>(reg), enabled ? registers_[reg] : 0);
    }
}

void FmChip::writeTimer1Preset(uint8_t, uint8_t value) {
    timer1_.preset = value;
}

void FmChip::writeTimer2Preset(uint8_t, uint8_t value) {
    timer2_.preset = value;
}

void FmChip::writeTimerControl(uint8_t, uint8_t value) {
    if (value & kClearFlags) {
        timer1_.flag = false;
        timer2_.flag = false;
        return;
    }
    // Masking affects later overflows only; a flag already set stays until a clear write.
    timer1_.masked = (value & kMaskTimer1) != 0;
    timer2_.masked = (value & kMaskTimer2) != 0;
    for (auto [timer, start_bit] : {std::pair{&timer1_, kStartTimer1}, {&timer2_, kStartTimer2}}) {
        if (value & start_bit) {
            timer->start();
        } else {
            // Stopping keeps count and flag; the next start() reloads the count from the preset.
            timer->running = false;
        }
    }
}

void FmChip::writeWaveform(uint8_t reg, uint8_t value) {
    if (waveform_select_enabled_)
        writeToCore(reg, value);
}

}  // namespace machine
