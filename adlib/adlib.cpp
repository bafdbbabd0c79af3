/*
 * Turns voice numbers, pitches and instrument records into register writes that all pass through
 * WriteFM, which does the pacing. No state is kept here: what a voice sounds like lives in the
 * chip's registers, so the order of calls matters. FMSetVoice writes both operator levels, so a
 * volume from FMSetVolume has to come after it, and FMReset wipes both. AdlibExists combines
 * WriteFM, ReadFM and Wait to probe the chip's timer, while LoadSBI only fills a record for
 * FMSetVoice.
 */
#include "adlib/adlib.h"

#include "platform/pc_hardware.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kStatusReadsAfterSelect = 6;
constexpr int kStatusReadsAfterData = 35;
constexpr int kSbiHeaderBytes = 36;

// Timer bits of the status byte.
constexpr int kTimerFlagBits = 0xE0;
constexpr int kTimer1Expired = 0xC0;

// The remainder keeps the sign of voice: 23 gives 1, but -1 stays -1 and selects the register
// below the channel's base.
int16_t channelOf(int16_t voice) {
    return static_cast<int16_t>(voice % kFmChannels);
}

// The register offset of the channel's first operator.
int16_t cellOf(int16_t v) {
    return static_cast<int16_t>((v % 3) + 8 * (v / 3));
}

void readStatus(int times) {
    for (int i = 0; i < times; ++i)
        platform::inportb(platform::kFmSelectPort);
}

}  // namespace

void WriteFM(int16_t reg, int16_t value) {
    platform::outportb(platform::kFmSelectPort, static_cast<uint8_t>(reg));
    readStatus(kStatusReadsAfterSelect);
    platform::outportb(platform::kFmDataPort, static_cast<uint8_t>(value));
    readStatus(kStatusReadsAfterData);
}

int16_t ReadFM() {
    return platform::inportb(platform::kFmSelectPort);
}

void FMReset() {
    for (int16_t reg = 0x01; reg <= 0xF5; ++reg)
        WriteFM(reg, 0);
    // These two writes must follow the loop, which has just cleared 01 and BD along with the rest.
    WriteFM(0x01, 0x20);  // waveform selection enabled
    WriteFM(0xBD, 0x20);  // rhythm mode on, no rhythm instrument keyed
}

void FMKeyOff(int16_t voice) {
    int16_t v = channelOf(voice);
    // Zero clears the block and the high F-number bits along with the key bit, so FMKeyOn has to
    // write them all again.
    WriteFM(static_cast<int16_t>(0xB0 + v), 0);
}

void FMKeyOn(int16_t voice, int16_t freq, int16_t octave) {
    int16_t v = channelOf(voice);
    // The low byte goes first, so the whole pitch is in place when the next write sets the key
    // bit. For freq 515 (0x203) and octave 4 the writes are 03, then 02 | 10 | 20 = 32.
    WriteFM(static_cast<int16_t>(0xA0 + v), static_cast<int16_t>(freq & 0xFF));
    WriteFM(static_cast<int16_t>(0xB0 + v),
            static_cast<int16_t>((freq >> 8) | (octave << 2) | 0x20));
}

void FMSetVoice(int16_t voiceNum, FMInstrument& ins) {
    int16_t v = channelOf(voiceNum);
    int16_t c = cellOf(v);
    auto write = [c](int base, uint8_t value) { WriteFM(static_cast<int16_t>(base + c), value); };
    write(0x20, ins.SoundCharacteristic[0]);
    write(0x23, ins.SoundCharacteristic[1]);
    write(0x40, ins.Level[0]);
    write(0x43, ins.Level[1]);
    write(0x60, ins.AttackDecay[0]);
    write(0x63, ins.AttackDecay[1]);
    write(0x80, ins.SustainRelease[0]);
    write(0x83, ins.SustainRelease[1]);
    write(0xE0, ins.WaveSelect[0]);
    write(0xE3, ins.WaveSelect[1]);
    // Feedback belongs to the channel, not to an operator, so it is addressed by v: channel 4 uses
    // cell 9 above but register C4 here.
    WriteFM(static_cast<int16_t>(0xC0 + v), ins.Feedback);
}

void FMSetVolume(int16_t voiceNum, int16_t vol) {
    int16_t c = cellOf(channelOf(voiceNum));
    WriteFM(static_cast<int16_t>(0x43 + c), vol);
}

void FMVoiceVolume(int16_t voice, int16_t vol) {
    int16_t v = channelOf(voice);
    WriteFM(static_cast<int16_t>(0x40 + v), vol);
}

int16_t AdlibExists() {
    WriteFM(0x04, 0x60);  // both timers masked and stopped
    WriteFM(0x04, 0x80);  // flags reset
    int16_t stat1 = ReadFM();
    WriteFM(0x02, 0xFF);  // timer 1 preset: it overflows after 80 us
    WriteFM(0x04, 0x21);  // timer 1 started, timer 2 masked
    Wait(10);
    int16_t stat2 = ReadFM();
    WriteFM(0x04, 0x60);
    WriteFM(0x04, 0x80);
    // The low five bits are ignored. Timer 2's flag must be clear as well, so a status of 0xE0
    // fails.
    return (stat1 & kTimerFlagBits) == 0 && (stat2 & kTimerFlagBits) == kTimer1Expired ? 1 : 0;
}

int16_t LoadSBI(const char* fileName, FMInstrument& ins) {
    std::FILE* file = std::fopen(fileName, "rb");
    if (!file)
        return 0;
    for (int i = 0; i < kSbiHeaderBytes; ++i)
        std::fgetc(file);
    // Read through a buffer so that bytes a short file does not supply keep their values.
    uint8_t record[sizeof(FMInstrument)];
    size_t got = std::fread(record, 1, sizeof record, file);
    std::memcpy(&ins, record, got);
    std::fclose(file);
    return 1;
}

void Wait(int32_t wait) {
    if (wait == 0)
        return;
    // The sum wraps as the 32-bit clock does, rather than overflowing.
    auto goal = static_cast<int32_t>(static_cast<uint32_t>(platform::clock()) +
                                     static_cast<uint32_t>(wait));
    for (;;) {
        if (platform::clock() >= goal)
            return;
        if (platform::kbhit())
            return;
    }
}
