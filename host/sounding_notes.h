#pragma once
// The notes the machine is sounding, as the status line names them: it watches what the
// machine is given (FM key-on, block and F-number per channel; speaker starts and stops)
// and keeps a short history stamped in emulated time, so that it can name the notes of a
// moment a little in the past, the one being heard.
#include "machine/software_pc.h"

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace host {

// The tone an FM channel makes while keyed on: F-number * 49716 / 2^(20 - block) Hz.
double fmToneHz(unsigned block, unsigned f_number);
// The speaker's tone for a timer divisor (0 counts as 65536): 1193181 / divisor Hz.
double speakerToneHz(uint16_t pit_divisor);
// The nearest note name ("A4", "C#5"), or "-" for silence (0 Hz).
std::string soundingNoteName(double hz);

class SoundingNotes final : public machine::RegisterWriteObserver, public machine::SpeakerObserver {
public:
    static constexpr int kFmVoices = 3;      // the tune's parts on FM channels 0 to 2
    static constexpr int kSpeakerVoice = 3;  // part 1 on the speaker
    // How far back notesAt() can look from the latest change.
    static constexpr machine::Nanoseconds kHistory_ns = 10'000'000'000;

    void registerWritten(machine::Nanoseconds at, uint8_t reg, uint8_t value) override;
    void speakerChanged(machine::Nanoseconds at, bool on, uint16_t pitDivisor) override;

    // The tone of a voice at time at, in Hz; 0 when it is silent.
    double hzAt(int voice, machine::Nanoseconds at) const;
    // The names of the notes at time at: the three FM parts with FM, else the speaker's.
    std::vector<std::string> namesAt(machine::Nanoseconds at, bool fm) const;

private:
    struct Change {
        machine::Nanoseconds at;
        double hz;
    };
    void record(int voice, machine::Nanoseconds at, double hz);

    std::array<uint8_t, kFmVoices> f_number_low_{};
    std::array<uint8_t, kFmVoices> key_block_high_{};  // register 0xB0 + channel
    std::array<std::deque<Change>, kFmVoices + 1> history_;
};

}  // namespace host
