#include "midi/convert.h"

#include <cmath>
#include <cstddef>

#include "midi/midi.h"

std::vector<uint8_t> snddata;

const uint8_t instr[3] = {0, 0, 0};

namespace {

// Bytes of a record that the conversion reads: duration, noteHi and noteLo.
constexpr size_t kRecordBytesRead = 4;

// The 16-bit little-endian header field at byte offset, or 0 when the image cuts it short.
uint16_t header_field(size_t offset) {
    if (offset + 2 > snddata.size()) {
        return 0;
    }
    return readLe16(snddata.data() + offset);
}

bool record_in_image(uint16_t pos) {
    return size_t{pos} + kRecordBytesRead <= snddata.size();
}

void write_note(midi_output& f, int channel, int key, int velocity, int32_t ticks) {
    write_delta(f, 0);
    write_byte(f, kNoteOn + channel);
    write_byte(f, key);
    write_byte(f, velocity);
    write_delta(f, ticks);
    write_byte(f, kNoteOff + channel);
    write_byte(f, key);
    write_byte(f, 0);
}

// One record. A rest, and a tone whose divisor is 0 (it has no pitch), are written as key 0
// at velocity 0, so the track keeps its timing.
void write_record(midi_output& f, int channel, const noteType& note, double ll) {
    const uint16_t ticks = static_cast<uint16_t>(note.duration * kMidiTicksPerTuneTick);
    const unsigned divisor = noteDivisor(note);
    if (noteIsRest(note) || divisor == 0) {
        write_note(f, channel, 0, 0, ticks);
    } else {
        write_note(f, channel, divisor_key(divisor, ll), kToneVelocity, ticks);
    }
}

void write_track(midi_output& f, int n, double ll) {
    const size_t length_at = write_track_start(f);
    write_delta(f, 0);
    write_byte(f, kProgramChange + n);
    write_byte(f, instr[n]);
    for_each_converted_record(n, [&](const noteType& note) { write_record(f, n, note, ll); });
    write_track_end(f, length_at, 0);
}

}  // namespace

void for_each_converted_record(int n, const std::function<void(const noteType&)>& visit) {
    const size_t n_offset = 2 * static_cast<size_t>(n);
    const uint16_t start = header_field(n_offset);
    const uint16_t end = static_cast<uint16_t>(header_field(n_offset + 2) - kNoteRecordSize);
    if (snddata.size() < static_cast<size_t>(kSndHeaderSize)) {
        return;
    }
    for (uint16_t pos = start; pos < end; pos = static_cast<uint16_t>(pos + kNoteRecordSize)) {
        if (!record_in_image(pos)) {
            return;
        }
        // maxNoteLo, the fifth byte, plays no part and may lie past the image.
        const uint8_t* bytes = snddata.data() + pos;
        visit(noteType{readLe16(bytes), bytes[2], bytes[3], 0});
    }
}

double semitone_log10() {
    return std::log10(std::pow(2.0, 1.0 / 12.0));
}

int divisor_key(unsigned divisor, double ll) {
    const double fr = std::log10(111860.0 / divisor) / ll - 48.0;
    const int key = static_cast<int>(std::floor(fr + 0.5));
    return key > 127 ? 127 : key;
}

void write_midi(midi_output& f) {
    const double ll = semitone_log10();
    write_header_chunk(f);
    for (int n = 0; n < 3; ++n) {
        write_track(f, n, ll);
    }
}
