#pragma once
// Tune fixtures built from literal notes: each part is its records followed by a 2-byte
// trailer, the parts in order after the 8-byte header.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "tunefile/tunefile.h"

struct FixtureNote {
    uint16_t duration;
    uint8_t noteHi;
    uint8_t noteLo;
    uint8_t maxNoteLo = 0;
};

// A tone of the given 10-bit divisor.
inline FixtureNote tone(uint16_t duration, unsigned divisor) {
    const noteType note = noteWithDivisor(duration, divisor);
    return {note.duration, note.noteHi, note.noteLo};
}

inline FixtureNote rest(uint16_t duration) {
    return {duration, 0, 0};
}

// Raw bytes of the three parts behind a header that points at each in turn.
inline std::vector<uint8_t> partsAsBytes(const std::vector<std::vector<uint8_t>>& parts) {
    if (parts.size() != kPartCount)
        throw std::invalid_argument("a tune has three parts");
    return tuneOfParts({parts[0], parts[1], parts[2]});
}

// Each part's notes as records, then its trailer.
inline std::vector<uint8_t> tuneBytes(const std::vector<std::vector<FixtureNote>>& parts,
                                      uint16_t trailer = 0xFFFF) {
    std::vector<std::vector<uint8_t>> records;
    for (const auto& part : parts) {
        std::vector<uint8_t>& bytes = records.emplace_back();
        for (const FixtureNote& note : part) {
            const auto record =
                encodeNote(noteType{note.duration, note.noteHi, note.noteLo, note.maxNoteLo});
            bytes.insert(bytes.end(), record.begin(), record.end());
        }
        appendLe16(bytes, trailer);
    }
    return partsAsBytes(records);
}

// Three parts of one 0x7FFF-tick note each (divisors 254, 500, 312): 32768 passes, almost
// ten minutes, for stopping a run early.
inline std::vector<uint8_t> longTune() {
    return tuneBytes({{tone(0x7FFF, 254)}, {tone(0x7FFF, 500)}, {tone(0x7FFF, 312)}});
}

// The bytes in an anonymous temporary file, positioned at its start.
class TuneFile {
public:
    explicit TuneFile(const std::vector<uint8_t>& bytes) : file_(std::tmpfile()) {
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), file_);
        std::rewind(file_);
    }
    ~TuneFile() { std::fclose(file_); }
    TuneFile(const TuneFile&) = delete;
    TuneFile& operator=(const TuneFile&) = delete;
    std::FILE* get() const { return file_; }

private:
    std::FILE* file_;
};
