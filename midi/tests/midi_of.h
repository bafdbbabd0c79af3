#pragma once
// What a MIDI writer makes of an SND image, in this process: the tests' one way to run
// write_midi or write_midi_as_played on bytes of their own.
#include <cstdint>
#include <vector>

#include "midi/convert.h"
#include "midi/midi_output.h"

// The image is stored without spare capacity, so that a read past its end is caught by
// AddressSanitizer.
inline std::vector<uint8_t> midi_of(const std::vector<uint8_t>& image,
                                    void (*write)(midi_output&)) {
    snddata = image;
    snddata.shrink_to_fit();
    midi_output f;
    write(f);
    return f.bytes;
}
