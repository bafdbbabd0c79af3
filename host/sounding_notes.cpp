/*
 * Turns FM register writes and speaker switches into a history of tones in Hz for each voice, and
 * names the notes in force at a requested moment. Both callbacks reduce their input to one
 * frequency, 0 for silence, and hand it to record(), which drops changes that have grown too old.
 * Lookups stop at the first later change, so a voice's changes must arrive in time order.
 */
#include "host/sounding_notes.h"

#include "machine/opl_core.h"
#include "pitch/pitch_names.h"
#include "platform/pc_hardware.h"

#include <cmath>

namespace host {

namespace {

constexpr double kFmChipRateHz = machine::kChipRateHz;
constexpr uint8_t kFNumberLowBase = 0xA0;
constexpr uint8_t kKeyBlockBase = 0xB0;
constexpr uint8_t kKeyOnBit = 0x20;

}  // namespace

double fmToneHz(unsigned block, unsigned f_number) {
    return f_number * kFmChipRateHz / std::ldexp(1.0, 20 - static_cast<int>(block));
}

double speakerToneHz(uint16_t pit_divisor) {
    return double(platform::kPitClockHz) / (pit_divisor == 0 ? 65536.0 : pit_divisor);
}

std::string soundingNoteName(double hz) {
    return hz > 0 ? pitchName(nearestPitchNumber(hz)) : "-";
}

void SoundingNotes::registerWritten(machine::Nanoseconds at, uint8_t reg, uint8_t value) {
    int channel = -1;
    if (reg >= kFNumberLowBase && reg < kFNumberLowBase + kFmVoices) {
        channel = reg - kFNumberLowBase;
        f_number_low_[size_t(channel)] = value;
    } else if (reg >= kKeyBlockBase && reg < kKeyBlockBase + kFmVoices) {
        channel = reg - kKeyBlockBase;
        key_block_high_[size_t(channel)] = value;
    } else {
        return;
    }
    // The pitch is split over two registers, so a write to either recomputes the tone from both
    // stored bytes. With 0x44 and 0x32 stored, the key is on, block is 4 and the F-number is 0x244
    // (580), about 440 Hz.
    const uint8_t key_block = key_block_high_[size_t(channel)];
    const unsigned f_number = (key_block & 0x03u) << 8 | f_number_low_[size_t(channel)];
    const unsigned block = (key_block >> 2) & 0x07u;
    record(channel, at, (key_block & kKeyOnBit) != 0 ? fmToneHz(block, f_number) : 0.0);
}

void SoundingNotes::speakerChanged(machine::Nanoseconds at, bool on, uint16_t pitDivisor) {
    record(kSpeakerVoice, at, on ? speakerToneHz(pitDivisor) : 0.0);
}

// Changes at 0, 1 and 5 s, then one at 12 s: the window starts at 2 s, so only the change at 0 s
// goes.
void SoundingNotes::record(int voice, machine::Nanoseconds at, double hz) {
    std::deque<Change>& changes = history_[size_t(voice)];
    if (!changes.empty() && changes.back().at == at) {
        changes.back().hz = hz;  // several writes at one moment: only the last is heard
    } else {
        changes.push_back({at, hz});
    }
    // Keep the change in force at the start of the window, and all after it.
    while (changes.size() > 1 && changes[1].at <= at - kHistory_ns)
        changes.pop_front();
}

double SoundingNotes::hzAt(int voice, machine::Nanoseconds at) const {
    const std::deque<Change>& changes = history_[size_t(voice)];
    // Stays 0 when the moment lies before the oldest change kept.
    double hz = 0;
    for (const Change& change : changes) {
        if (change.at > at)
            break;
        hz = change.hz;
    }
    return hz;
}

std::vector<std::string> SoundingNotes::namesAt(machine::Nanoseconds at, bool fm) const {
    std::vector<std::string> names;
    if (!fm)
        return {soundingNoteName(hzAt(kSpeakerVoice, at))};
    for (int voice = 0; voice < kFmVoices; ++voice)
        names.push_back(soundingNoteName(hzAt(voice, at)));
    return names;
}

}  // namespace host
