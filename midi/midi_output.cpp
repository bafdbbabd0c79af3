/*
 * Stores bytes at a movable position; seeking alone leaves the vector unchanged.
 */
#include "midi/midi_output.h"

void output_put(midi_output& f, uint8_t byte) {
    // After a seek back, bytes are replaced without growth.
    if (f.position >= f.bytes.size()) {
        f.bytes.resize(f.position + 1, 0);
    }
    f.bytes[f.position] = byte;
    ++f.position;
}

size_t output_tell(const midi_output& f) {
    return f.position;
}

void output_seek(midi_output& f, size_t position) {
    f.position = position;
}
