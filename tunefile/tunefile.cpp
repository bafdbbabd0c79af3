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

std::string tuneHeaderProblem(const uint8_t* bytes, size_t size) {
    if (size < static_cast<size_t>(kSndHeaderSize)) {
        return "it is shorter than the 8-byte header";
    }
    const SNDHeader header = decodeHeader(bytes);
    const uint16_t offsets[] = {header.firstPart, header.secondPart, header.thirdPart,
                                header.endOfMusic};
    // Where each part starts is told first: a following offset is also the next part's start.
    for (int part = 1; part <= 3; ++part) {
        const unsigned start = offsets[part - 1];
        const std::string name = "part " + std::to_string(part);
        if (start < static_cast<unsigned>(kSndHeaderSize)) {
            return name + " starts inside the 8-byte header";
        }
        if (start == size) {
            return name + " starts at the end of the file";
        }
        if (start > size) {
            return name + " starts past the end of the file";
        }
    }
    for (int part = 1; part <= 3; ++part) {
        const unsigned start = offsets[part - 1];
        const unsigned following = offsets[part];
        if (following <= start) {
            return "part " + std::to_string(part) + " ends at byte " + std::to_string(following) +
                   ", not after its start at byte " + std::to_string(start);
        }
    }
    return "";
}

std::string notATuneWarning(const std::string& program, const std::string& file,
                            const std::string& problem) {
    return program + ": warning: " + file + " does not look like an SND tune: " + problem + "\n";
}
