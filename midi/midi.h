#pragma once
// Byte encoders of the MIDI writer. All multi-byte values are big-endian.
//
// The file written by write_midi (convert.h), format 1 with three tracks:
//
//   header chunk, 14 bytes          track chunk, one per tune part n = 0, 1, 2
//   +-------+-------------+         +--------+------------------------------------------+
//   | 4     | "MThd"      |         | 4      | "MTrk"                                   |
//   | 4     | 00 00 00 06 |         | 4      | length of the events that follow          |
//   | 2     | 00 01 (fmt) |         | 3      | 00 C0+n instr[n]        program change    |
//   | 2     | 00 03 (trk) |         | 4      | 00 90+n key velocity    note on  \ one pair |
//   | 2     | 00 C0 (192) |         | vlq+3  | ticks 80+n key 00       note off / a record |
//   +-------+-------------+         | 4      | 00 FF 2F 00             end of track      |
//                                   +--------+------------------------------------------+
//
// Every event carries its own status byte (no running status); there are no tempo or other
// meta events, so the file plays at the default tempo.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "midi/midi_output.h"

// Writes the low 8 bits of data.
void write_byte(midi_output& f, int32_t data);

// Writes bits 15-8, then 7-0.
void write_word(midi_output& f, int32_t data);

// Writes bits 31-24, 23-16, 15-8, 7-0.
void write_long(midi_output& f, int32_t data);

// Writes delta as a variable-length quantity: 7 bits a byte, most significant group first,
// the top bit set on every byte but the last. Standard for 0 to kLargestDelta.
void write_delta(midi_output& f, int32_t delta);
constexpr int32_t kLargestDelta = (1 << 28) - 1;

// The chunks and meta events, shared by write_midi and write_midi_as_played.
constexpr int kTicksPerQuarter = 192;

// Status bytes of the channel events, before the channel is added, and meta event types.
constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kControlChange = 0xB0;
constexpr uint8_t kProgramChange = 0xC0;
constexpr uint8_t kPitchBend = 0xE0;
constexpr uint8_t kMetaText = 0x01;
constexpr uint8_t kMetaTrackName = 0x03;
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaTempo = 0x51;

// The 14-byte header chunk: format 1, three tracks, kTicksPerQuarter.
void write_header_chunk(midi_output& f);

// Writes "MTrk" and a placeholder for the track's length; returns where the length goes.
size_t write_track_start(midi_output& f);

// Writes the end-of-track event delta ticks after the last event and puts the track's length
// where write_track_start left room for it.
void write_track_end(midi_output& f, size_t length_at, int32_t delta);

// Writes a meta event: delta, FF, type, the length of data as a variable-length quantity, data.
void write_meta(midi_output& f, int32_t delta, uint8_t type, std::string_view data);
