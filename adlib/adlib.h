#pragma once
// The FM synthesizer driver: the only code that talks to the FM chip, through port 0x388
// (register select on write, status on read) and port 0x389 (register data).
//
// Registers the driver writes (v = channel 0..8, c = operator cell of the channel's first
// operator, c + 3 its second; c = (v mod 3) + 8 * (v div 3)):
//
//   reg        bits                                   written by
//   ---------  -------------------------------------  ---------------------------------
//   01         5: waveform select enable              FMReset
//   02         timer 1 preset (80 us steps)           AdlibExists
//   04         7: reset flags, 6/5: mask timer 1/2,   AdlibExists
//              1/0: start timer 2/1
//   20+c 23+c  tremolo, vibrato, sustain, KSR, mult   FMSetVoice
//   40+c 43+c  7-6: key scale level, 5-0: attenuation FMSetVoice, FMSetVolume (43+c),
//                                                     FMVoiceVolume (40+v)
//   60+c 63+c  7-4: attack, 3-0: decay                FMSetVoice
//   80+c 83+c  7-4: sustain level, 3-0: release       FMSetVoice
//   A0+v       F-number bits 7-0                      FMKeyOn
//   B0+v       5: key on, 4-2: block, 1-0: F-num 9-8  FMKeyOn, FMKeyOff
//   BD         5: rhythm mode                         FMReset
//   C0+v       3-1: feedback, 0: connection           FMSetVoice
//   E0+c E3+c  waveform                               FMSetVoice
//   01..F5     all cleared                            FMReset
//
//   status (read of 0x388): 7: any timer flag, 6: timer 1 expired, 5: timer 2 expired
//
// Arguments are signed 16-bit as the callers hold them; only the low byte of a register
// number or value reaches the chip.
#include <cstdint>

// One FM voice; in each pair element 0 is the modulator, element 1 the carrier. The byte
// order is that of an SBI file's instrument record.
struct FMInstrument {
    uint8_t SoundCharacteristic[2];
    uint8_t Level[2];
    uint8_t AttackDecay[2];
    uint8_t SustainRelease[2];
    uint8_t WaveSelect[2];
    uint8_t Feedback;
};
static_assert(sizeof(FMInstrument) == 11, "an FMInstrument is the 11 bytes of an SBI record");

constexpr int kFmChannels = 11;  // voices are taken modulo this

// Register access, paced by 6 and 35 status reads: the chip needs time between writes.
void WriteFM(int16_t reg, int16_t value);
int16_t ReadFM();

void FMReset();
void FMKeyOff(int16_t voice);
void FMKeyOn(int16_t voice, int16_t freq, int16_t octave);
void FMSetVoice(int16_t voiceNum, FMInstrument& ins);
void FMSetVolume(int16_t voiceNum, int16_t vol);
void FMVoiceVolume(int16_t voice, int16_t vol);

// 1 when the chip's timer 1 runs out as a real chip's does, else 0.
int16_t AdlibExists();
// Fills ins from bytes 36..46 of an SBI file; 1 if the file could be opened, else 0.
int16_t LoadSBI(const char* fileName, FMInstrument& ins);
// Waits wait clock ticks, or until a key is waiting (the key is left queued).
void Wait(int32_t wait);
