#include "midi/as_played.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>

#include "midi/convert.h"
#include "midi/midi.h"
#include "pitch/pitch_names.h"
#include "tunefile/tunefile.h"

namespace {

// A tune tick of kMidiTicksPerTuneTick ticks lasts the player's pass.
constexpr int32_t kMicrosecondsPerQuarter =
    kPlayerTickLength_ms * 1000 / kMidiTicksPerTuneTick * kTicksPerQuarter;
static_assert(kMicrosecondsPerQuarter == 576000);

constexpr int kHighestKey = 127;
constexpr int kBendRangeSemitones = 2;
constexpr int kBendStepsPerSemitone = kNoBend / kBendRangeSemitones;
// Within this a key is taken as it is, with no bend.
constexpr double kLargestUnbentCents = 5.0;

// One track being written: the time that has passed since its last event, and the bend its
// channel is at.
struct played_track {
    midi_output& f;
    int channel;
    int32_t waiting = 0;
    int bend = kNoBend;
};

void write_event(played_track& t, uint8_t status, int data1, int data2) {
    write_delta(t.f, t.waiting);
    t.waiting = 0;
    write_byte(t.f, status + t.channel);
    write_byte(t.f, data1);
    write_byte(t.f, data2);
}

// The controllers that select a registered parameter and set its value.
constexpr int kRpnMsb = 0x65;
constexpr int kRpnLsb = 0x64;
constexpr int kDataEntryMsb = 0x06;
constexpr int kDataEntryLsb = 0x26;
constexpr int kRpnBendRange = 0x00;  // in both halves
constexpr int kRpnNull = 0x7F;       // in both halves: no parameter selected

// Sets the channel's bend range to +-kBendRangeSemitones through RPN 0, then deselects it.
void write_bend_range(played_track& t) {
    write_event(t, kControlChange, kRpnMsb, kRpnBendRange);
    write_event(t, kControlChange, kRpnLsb, kRpnBendRange);
    write_event(t, kControlChange, kDataEntryMsb, kBendRangeSemitones);
    write_event(t, kControlChange, kDataEntryLsb, 0);  // and no cents
    write_event(t, kControlChange, kRpnMsb, kRpnNull);
    write_event(t, kControlChange, kRpnLsb, kRpnNull);
}

void write_start(played_track& t) {
    write_meta(t.f, 0, kMetaTrackName, "Part " + std::to_string(t.channel + 1));
    if (t.channel == 0) {
        const char tempo[] = {static_cast<char>(kMicrosecondsPerQuarter >> 16),
                              static_cast<char>(kMicrosecondsPerQuarter >> 8),
                              static_cast<char>(kMicrosecondsPerQuarter)};
        write_meta(t.f, 0, kMetaTempo, std::string_view(tempo, sizeof tempo));
    }
    write_delta(t.f, 0);
    write_byte(t.f, kProgramChange + t.channel);
    write_byte(t.f, instr[t.channel]);
    write_bend_range(t);
}

void write_silence(played_track& t, int32_t ticks) {
    if (t.waiting > kLargestDelta - ticks) {
        write_meta(t.f, t.waiting, kMetaText, "");  // carries the time so far
        t.waiting = 0;
    }
    t.waiting += ticks;
}

void write_tone(played_track& t, sounding_pitch pitch, int32_t ticks) {
    if (pitch.bend != t.bend) {
        write_event(t, kPitchBend, pitch.bend & 0x7F, pitch.bend >> 7);
        t.bend = pitch.bend;
    }
    write_event(t, kNoteOn, pitch.key, kToneVelocity);
    t.waiting = ticks;
    write_event(t, kNoteOff, pitch.key, 0);
}

void write_record(played_track& t, const noteType& note) {
    const int32_t ticks = notePasses(note.duration) * kMidiTicksPerTuneTick;
    const std::optional<sounding_pitch> pitch =
        noteIsRest(note) ? std::nullopt : played_pitch(noteDivisor(note));
    if (pitch) {
        write_tone(t, *pitch, ticks);
    } else {
        write_silence(t, ticks);
    }
}

void write_track(midi_output& f, int n) {
    const size_t length_at = write_track_start(f);
    played_track t{f, n};
    write_start(t);
    for_each_converted_record(n, [&](const noteType& note) { write_record(t, note); });
    write_track_end(f, length_at, t.waiting);
}

}  // namespace

std::optional<sounding_pitch> played_pitch(unsigned divisor) {
    if (divisor == 0) {
        return std::nullopt;
    }
    const int32_t hz = kPlayerHzNumerator / static_cast<int32_t>(divisor);
    const int key = nearestPitchNumber(hz);
    if (key > kHighestKey) {
        return std::nullopt;
    }
    const double cents = 1200.0 * std::log2(hz / pitchHz(key));
    if (std::abs(cents) <= kLargestUnbentCents) {
        return sounding_pitch{key, kNoBend};
    }
    const long steps = std::lround(cents / 100.0 * kBendStepsPerSemitone);
    return sounding_pitch{key, kNoBend + static_cast<int>(steps)};
}

void write_midi_as_played(midi_output& f) {
    write_header_chunk(f);
    for (int n = 0; n < 3; ++n) {
        write_track(f, n);
    }
}
