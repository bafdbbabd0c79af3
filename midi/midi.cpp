/*
 * Encodes numbers, chunks and meta events as single bytes, which write_byte puts at the output's
 * current position. A track's length is unknown until its events are written, so write_track_start
 * returns the offset of a zero placeholder and write_track_end needs that offset to fill it in.
 */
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
        // For 192, shift 7 gives 1, written as 0x81, and the final byte is 0x40. A delta of 0
        // skips all three groups and gives one 0x00.
        const int32_t i = delta >> shift;
        if (i > 0) {
            write_byte(f, (i & 0x7F) | 0x80);
        }
    }
    write_byte(f, delta & 0x7F);
}

void write_header_chunk(midi_output& f) {
    for (char c : {'M', 'T', 'h', 'd'}) {
        write_byte(f, c);
    }
    write_long(f, 6);
    write_word(f, 1);  // format 1: parallel tracks
    write_word(f, 3);  // tracks
    write_word(f, kTicksPerQuarter);
}

size_t write_track_start(midi_output& f) {
    for (char c : {'M', 'T', 'r', 'k'}) {
        write_byte(f, c);
    }
    const size_t length_at = output_tell(f);
    write_long(f, 0);  // back-patched by write_track_end
    return length_at;
}

void write_track_end(midi_output& f, size_t length_at, int32_t delta) {
    write_meta(f, delta, kMetaEndOfTrack, "");
    const size_t track_end = output_tell(f);
    output_seek(f, length_at);
    // The 4 subtracted is the length field itself, which the chunk length leaves out.
    write_long(f, static_cast<int32_t>(track_end - length_at - 4));
    // Without this return to the end, the next chunk would overwrite this track's events.
    output_seek(f, track_end);
}

void write_meta(midi_output& f, int32_t delta, uint8_t type, std::string_view data) {
    write_delta(f, delta);
    write_byte(f, 0xFF);
    write_byte(f, type);
    write_delta(f, static_cast<int32_t>(data.size()));
    for (char c : data) {
        write_byte(f, c);
    }
}
