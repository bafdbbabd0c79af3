#pragma once
// Tune fixtures built from literal notes: each part is its records followed by a 2-byte
// trailer, the parts in order after the 8-byte header.
#include <cstdint>
#include <cstdio>
#include <vector>

struct FixtureNote {
    uint16_t duration;
    uint8_t noteHi;
    uint8_t noteLo;
    uint8_t maxNoteLo = 0;
};

// A tone of the given 10-bit divisor.
inline FixtureNote tone(uint16_t duration, unsigned divisor) {
    return {duration, static_cast<uint8_t>(divisor >> 4), static_cast<uint8_t>(divisor & 0x0F)};
}

inline FixtureNote rest(uint16_t duration) { return {duration, 0, 0}; }

inline void appendLe16(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

// Raw part bytes behind a header that points at each in turn.
inline std::vector<uint8_t> partsAsBytes(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> body;
    std::vector<uint8_t> header;
    for (const auto& part : parts) {
        appendLe16(header, static_cast<uint16_t>(8 + body.size()));
        body.insert(body.end(), part.begin(), part.end());
    }
    appendLe16(header, static_cast<uint16_t>(8 + body.size()));
    header.insert(header.end(), body.begin(), body.end());
    return header;
}

// Each part's notes as records, then its trailer.
inline std::vector<uint8_t> tuneBytes(const std::vector<std::vector<FixtureNote>>& parts,
                                      uint16_t trailer = 0xFFFF) {
    std::vector<std::vector<uint8_t>> records;
    for (const auto& part : parts) {
        std::vector<uint8_t>& bytes = records.emplace_back();
        for (const FixtureNote& note : part) {
            appendLe16(bytes, note.duration);
            bytes.push_back(note.noteHi);
            bytes.push_back(note.noteLo);
            bytes.push_back(note.maxNoteLo);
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
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file_);
        std::rewind(file_);
    }
    ~TuneFile() { std::fclose(file_); }
    TuneFile(const TuneFile&) = delete;
    TuneFile& operator=(const TuneFile&) = delete;
    std::FILE* get() const { return file_; }

private:
    std::FILE* file_;
};
