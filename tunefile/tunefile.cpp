#include "tunefile/tunefile.h"

uint16_t readLe16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

SNDHeader decodeHeader(const uint8_t* bytes) {
    return SNDHeader{readLe16(bytes), readLe16(bytes + 2), readLe16(bytes + 4), readLe16(bytes + 6)};
}

noteType decodeNote(const uint8_t* bytes) {
    return noteType{readLe16(bytes), bytes[2], bytes[3], bytes[4]};
}

unsigned noteDivisor(const noteType& note) {
    return ((note.noteHi & 0x3Fu) << 4) | (note.noteLo & 0x0Fu);
}

bool noteIsRest(const noteType& note) { return note.noteHi == 0; }
