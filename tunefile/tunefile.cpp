/*
 * Converts between the byte layout of an SND tune and plain structs, and judges whether a header
 * can describe its file. Decoding goes through readLe16 and encoding through putLe16, so the byte
 * order is settled in those two places, whatever the host's own order. tuneOfParts lays the parts
 * end to end behind a header it computes from their sizes. tuneHeaderProblem works on the raw
 * first bytes and returns text that notATuneWarning can wrap into a line.
 */
#include "tunefile/tunefile.h"

namespace {

// Writes value into bytes[0] and bytes[1], low byte first.
void putLe16(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value & 0xFF);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

int32_t notePasses(uint16_t duration) {
    const auto ticks = static_cast<int16_t>(duration);
    if (ticks >= 1) {
        return ticks;
    }
    // Singled out because it is negative too and would otherwise fall to the single pass below, as
    // 0xFFFF (-1) does.
    if (ticks == INT16_MIN) {
        return 32768;
    }
    return 1;
}

uint16_t readLe16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

SNDHeader decodeHeader(const uint8_t* bytes) {
    return SNDHeader{readLe16(bytes), readLe16(bytes + 2), readLe16(bytes + 4),
                     readLe16(bytes + 6)};
}

noteType decodeNote(const uint8_t* bytes) {
    return noteType{readLe16(bytes), bytes[2], bytes[3], bytes[4]};
}

unsigned noteDivisor(const noteType& note) {
    // The masks drop noteHi's bits 6-7 and noteLo's upper half: noteHi 0x45 with noteLo 0xF3 gives
    // 0x53, or 83.
    return ((note.noteHi & 0x3Fu) << 4) | (note.noteLo & 0x0Fu);
}

noteType noteWithDivisor(uint16_t duration, unsigned divisor) {
    // A divisor past 1023 spills into bits 6-7 of noteHi: 1024 gives noteHi 0x40, which reads back
    // as divisor 0.
    return noteType{duration, static_cast<uint8_t>(divisor >> 4),
                    static_cast<uint8_t>(divisor & 0x0Fu), 0};
}

bool noteIsRest(const noteType& note) {
    return note.noteHi == 0;
}

void appendLe16(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.resize(bytes.size() + 2);
    // The address is taken after the resize, which may have moved the bytes.
    putLe16(&bytes[bytes.size() - 2], value);
}

std::array<uint8_t, kSndHeaderSize> encodeHeader(const SNDHeader& header) {
    std::array<uint8_t, kSndHeaderSize> bytes{};
    putLe16(&bytes[0], header.firstPart);
    putLe16(&bytes[2], header.secondPart);
    putLe16(&bytes[4], header.thirdPart);
    putLe16(&bytes[6], header.endOfMusic);
    return bytes;
}

std::array<uint8_t, kNoteRecordSize> encodeNote(const noteType& note) {
    std::array<uint8_t, kNoteRecordSize> bytes{};
    putLe16(&bytes[0], note.duration);
    bytes[2] = note.noteHi;
    bytes[3] = note.noteLo;
    bytes[4] = note.maxNoteLo;
    return bytes;
}

std::vector<uint8_t> tuneOfParts(const std::array<std::vector<uint8_t>, kPartCount>& parts) {
    // One slot more than there are parts, for endOfMusic. Parts of 10, 20 and 30 bytes give
    // offsets 8, 18, 38 and 68.
    uint16_t offsets[kPartCount + 1];
    size_t offset = kSndHeaderSize;
    for (int part = 0; part < kPartCount; ++part) {
        offsets[part] = static_cast<uint16_t>(offset);
        offset += parts[static_cast<size_t>(part)].size();
    }
    offsets[kPartCount] = static_cast<uint16_t>(offset);
    const auto header = encodeHeader(SNDHeader{offsets[0], offsets[1], offsets[2], offsets[3]});
    std::vector<uint8_t> tune(header.begin(), header.end());
    for (const auto& part : parts)
        tune.insert(tune.end(), part.begin(), part.end());
    return tune;
}

std::string tuneHeaderProblem(const uint8_t* bytes, size_t size) {
    // Has to come before decodeHeader, which reads all 8 bytes.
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
        // Offsets 8, 40, 30, 60 in a 60-byte file pass the first loop, but here part 2 ends at
        // byte 30, before its start at 40.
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
