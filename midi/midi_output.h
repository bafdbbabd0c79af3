#pragma once
// The converter's output file, kept in memory.
//
// The whole MIDI file is built here first (the track lengths are back-patched, so the writer
// needs to seek back) and handed to the real file in one checked write at the end. That keeps
// partial files and unchecked writes out of the conversion, and works on pipes, which cannot
// seek.
#include <cstddef>
#include <cstdint>
#include <vector>

struct midi_output {
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

// Writes one byte at the current position, overwriting or extending, and moves past it.
void output_put(midi_output& f, uint8_t byte);

// The current position, counted from the first byte.
size_t output_tell(const midi_output& f);

// Sets the current position; a position past the end is filled with zero bytes when written.
void output_seek(midi_output& f, size_t position);
