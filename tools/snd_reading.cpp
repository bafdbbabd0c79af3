/*
 * Turns the bytes of an SND file into a Tune. readSnd first has layoutProblem check the header and
 * the end of part 3, and slices the bytes at the four header offsets only when that gives an empty
 * string. Bits that a record's note does not use are kept beside it, so that they can be written
 * back.
 */
#include "tools/snd_reading.h"

namespace {

constexpr unsigned kSignedOffsetLimit = kLargestPosition + 1;

TuneNote noteOfRecord(const uint8_t* bytes) {
    const noteType record = decodeNote(bytes);
    if (noteIsRest(record)) {
        // noteHi is 0: all of noteLo and the fifth byte are free.
        return TuneNote{record.duration, true, 0, UnusedBits{0, record.noteLo, record.maxNoteLo}};
    }
    // noteHi's low six bits and noteLo's low four hold the divisor (0x0E and 0x02 give 0x0E2,
    // 226); the masks keep the rest.
    return TuneNote{
        record.duration, false, uint16_t(noteDivisor(record)),
        UnusedBits{uint8_t(record.noteHi & 0xC0), uint8_t(record.noteLo & 0xF0), record.maxNoteLo}};
}

// Why the parts cannot be read from snd, or "".
std::string layoutProblem(const std::vector<uint8_t>& snd) {
    const std::string header_problem = tuneHeaderProblem(snd.data(), snd.size());
    if (!header_problem.empty()) {
        return header_problem;
    }
    const unsigned end = decodeHeader(snd.data()).endOfMusic;
    if (end > snd.size()) {
        return "part 3 ends at byte " + std::to_string(end) + ", past the end of the file (" +
               std::to_string(snd.size()) + " bytes)";
    }
    return "";
}

}  // namespace

std::optional<Tune> readSnd(const std::vector<uint8_t>& snd, std::string& problem) {
    problem = layoutProblem(snd);
    if (!problem.empty()) {
        return std::nullopt;
    }
    const SNDHeader header = decodeHeader(snd.data());
    const unsigned offsets[] = {header.firstPart, header.secondPart, header.thirdPart,
                                header.endOfMusic};
    Tune tune;
    tune.gap.assign(snd.begin() + kSndHeaderSize, snd.begin() + offsets[0]);
    tune.tail.assign(snd.begin() + offsets[kPartCount], snd.end());
    // The offsets rise from part to part, so testing the last one covers the others.
    tune.unsigned_offsets = offsets[kPartCount] >= kSignedOffsetLimit;
    for (size_t n = 0; n < size_t(kPartCount); ++n) {
        const unsigned length = offsets[n + 1] - offsets[n];
        // 12 bytes give two records and a trailer of 2; 15 bytes also give two, with a trailer of
        // 5.
        const unsigned trailer_bytes =
            length % kNoteRecordSize == 0 ? kNoteRecordSize : length % kNoteRecordSize;
        const unsigned records_end = offsets[n + 1] - trailer_bytes;
        for (unsigned at = offsets[n]; at < records_end; at += kNoteRecordSize) {
            tune.parts[n].push_back(noteOfRecord(snd.data() + at));
        }
        tune.trailers[n].assign(snd.begin() + records_end, snd.begin() + offsets[n + 1]);
    }
    return tune;
}
