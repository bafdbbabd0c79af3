#include "midi/midi.h"

void write_byte(midi_output& f, int32_t data) {
    output_put(f, static_cast<uint8_t>(data & 0xFF));
}

void write_word(midi_output& f, int32_t data) {
    write_byte(f, data >> 8);
    write_byte(f, data);
}

void write_long(midi_output& f, int32_t data) {
    write_byte(f, data >> 24);
    write_byte(f, data >> 16);
    write_byte(f, data >> 8);
    write_byte(f, data);
}

void write_delta(midi_output& f, int32_t delta) {
    // Each group is written when anything at or above it is set, so an all-zero group between
    // two set ones still comes out as 0x80.
    for (int shift : {21, 14, 7}) {
        const int32_t i = delta >> shift;
        if (i > 0) {
            write_byte(f, (i & 0x7F) | 0x80);
        }
    }
    write_byte(f, delta & 0x7F);
}
