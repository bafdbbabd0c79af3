/*
 * Translates the player's settings into what the emulated machine needs: the run's length over all
 * loops, the outputs allowed to sound, and the stretch of time in which the sound fades.
 */
#include "play/entry/machine_settings.h"

#include "play/tune_length.h"

#include <algorithm>

namespace {

// FM channels past the tune's three are left free to sound: the player never keys them on.
constexpr uint16_t kChannelsPastTheParts = 0x1FF & ~uint16_t{kAllParts};
constexpr unsigned kSpeakerPart = 1u;  // bit of part 1

}  // namespace

machine::Nanoseconds runLengthNs(const TuneImage& tune, const PlaySettings& settings) {
    return tuneLengthNs(tune) * settings.loops;
}

machine::SoftwarePc::Sounding soundingOf(const PlaySettings& settings) {
    machine::SoftwarePc::Sounding sounding;
    // Part bits and channel bits line up, so parts 1 and 3 (bits 0 and 2) leave channel 1 silent.
    sounding.fm_channels = static_cast<uint16_t>(kChannelsPastTheParts | settings.parts);
    sounding.speaker = (settings.parts & kSpeakerPart) != 0;
    return sounding;
}

machine::Nanoseconds fadeStartNs(const PlaySettings& settings, machine::Nanoseconds run_ns) {
    // A 5 s fade on a 3 s run would start at -2 s and is moved to 0.
    return std::max<machine::Nanoseconds>(0, run_ns - settings.fade_ns);
}

void applyToMachine(const PlaySettings& settings, machine::Nanoseconds run_ns,
                    host::SoftwarePcMachine& pc) {
    pc.setSounding(soundingOf(settings));
    if (settings.fade_ns > 0 && run_ns > 0)
        pc.setFadeOut(fadeStartNs(settings, run_ns), run_ns);
}
