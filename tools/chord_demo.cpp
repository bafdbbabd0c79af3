// Sounds a C major chord on three FM channels and an A on the speaker for about two
// seconds through the live machine, setting the chip's registers itself with the FM driver's
// paced WriteFM. A key or Ctrl-C ends it early; after a stop signal, once the terminal is
// given back, it dies by that signal.
#include "adlib/adlib.h"
#include "host/live_machine.h"
#include "machine/opl_core.h"
#include "platform/machine.h"
#include "platform/platform.h"
#include "signals/stop_signals.h"
#include "tunefile/tunefile.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr int kBlock = 4;
constexpr uint16_t kSpeakerHz = 440;
constexpr int kPasses = 111;  // about 2 s

// A soft organ-like voice: operator cells c (modulator) and c + 3 (carrier).
void setUpVoice(int channel) {
    const uint8_t cell = static_cast<uint8_t>((channel % 3) + 8 * (channel / 3));
    WriteFM(0x20 + cell, 0x21);  // modulator: sustained, multiple 1
    WriteFM(0x23 + cell, 0x21);  // carrier: sustained, multiple 1
    WriteFM(0x40 + cell, 0x1A);  // modulator level: gentle brightness
    WriteFM(0x43 + cell, 0x04);  // carrier level: loud
    WriteFM(0x60 + cell, 0xF4);  // fast attack, slow decay
    WriteFM(0x63 + cell, 0xF2);
    WriteFM(0x80 + cell, 0x55);  // sustain level and release
    WriteFM(0x83 + cell, 0x34);
    WriteFM(0xC0 + channel, 0x06);  // feedback 3, FM connection
}

// F-number for hz in kBlock: hz * 2^(20 - block) / chip rate.
uint16_t fnumFor(double hz) {
    return static_cast<uint16_t>(std::lround(hz * (1 << (20 - kBlock)) / machine::kChipRateHz));
}

void keyOn(int channel, double hz) {
    const uint16_t fnum = fnumFor(hz);
    WriteFM(0xA0 + channel, fnum & 0xFF);
    WriteFM(0xB0 + channel, static_cast<uint8_t>(0x20 | (kBlock << 2) | (fnum >> 8)));
}

void keyOff(int channel) {
    WriteFM(0xB0 + channel, 0x00);
}

}  // namespace

int main() {
    std::string reason;
    auto live = host::openLiveMachine(reason);
    if (!live) {
        std::fprintf(stderr, "chord_demo: %s\n", reason.c_str());
        return 1;
    }
    platform::installMachine(live.get());

    const double chord_hz[] = {261.63, 329.63, 392.00};
    for (int channel = 0; channel < 3; ++channel)
        setUpVoice(channel);
    for (int channel = 0; channel < 3; ++channel)
        keyOn(channel, chord_hz[channel]);
    platform::sound(kSpeakerHz);

    bool stopped = false;
    for (int pass = 0; pass < kPasses && !stopped; ++pass) {
        platform::delay(kPlayerTickLength_ms);  // the player's pass
        stopped = platform::kbhit() != 0;
    }

    for (int channel = 0; channel < 3; ++channel)
        keyOff(channel);
    platform::nosound();
    if (stopped) {
        live->stopNow();
    } else {
        platform::delay(300);  // let the release ring
        live->drain();
    }
    const int signal_number = live->stoppingSignal();
    platform::installMachine(nullptr);
    live.reset();  // restores the terminal
    if (signal_number != 0) {
        std::fflush(nullptr);  // a death skips the flush that exit() does
        signals::dieBySignal(signal_number);
    }
    return 0;
}
