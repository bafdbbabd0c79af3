#pragma once
// How long a tune plays, worked out from its bytes without playing it, by the sequencer's
// own rules:
//  - each part reads its next record once its current note has run out; a signed 16-bit
//    duration d sounds for d passes when d >= 1, for 32768 passes when d is -32768
//    (0x8000: the decrement wraps it to 32767), and for one pass otherwise (0, 0x8001 up);
//  - after the pass in which a part reads a record, the part has ended when its position
//    has passed its following offset - 2; so the record that starts at its trailer sounds
//    for that one pass, and a part whose own or following offset does not fit a signed
//    16-bit position (32768 or more) ends after its first pass;
//  - the first part to end stops the tune.
// Bytes past the end of the data read as 0, as they do for the note reader.
#include "play/tune_image.h"

#include <cstddef>
#include <cstdint>

// The number of 18 ms passes the tune plays unless a key stops it.
int64_t tunePasses(const uint8_t* bytes, size_t size);

// How long the tune read into memory plays, in nanoseconds: its passes at 18 ms each.
int64_t tuneLengthNs(const TuneImage& tune);
