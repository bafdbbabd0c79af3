/*
 * Resets the FM chip, then gives channels 0 to 2 the same fixed instrument and volume.
 */
#include "play/soundcard.h"

const FMInstrument lowInst = {
    {0x21, 0x31},  // SoundCharacteristic
    {0x4E, 0x00},  // Level
    {0xF1, 0xF1},  // AttackDecay
    {0x11, 0x11},  // SustainRelease
    {0x00, 0x00},  // WaveSelect
    0x06,          // Feedback
};

void initSoundcard() {
    FMInstrument instrument = lowInst;
    FMReset();
    for (int16_t channel = 0; channel < 3; ++channel) {
        FMSetVoice(channel, instrument);
        // Zero is the loudest, as the level counts attenuation.
        FMSetVolume(channel, 0);
    }
}
