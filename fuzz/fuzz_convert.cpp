// Fuzzes the tune decoding and the whole conversion in memory, by both writers: the input is
// the loaded tune (snddata), write_midi and write_midi_as_played each fill an in-memory
// output, and each output is read back and checked against the input.
//
// Invariants (a violation aborts):
//   - the file is the 14-byte header chunk, then exactly three "MTrk" chunks whose
//     back-patched lengths match the bytes that follow, and nothing after them;
//   - track n is the program change 00 C0+n 00, then note on / note off pairs on channel n,
//     then the end of track 00 FF 2F 00;
//   - the pairs are the records of part n, worked out here independently from the header
//     offsets (16-bit wrap, no record read past the input): the same count, each with the
//     record's key (0 at velocity 0 for a rest or a divisor of 0) and duration * 6 ticks in
//     the shortest variable-length form;
//   - the as-played file has the same header chunk and three tracks; track n starts with its
//     name "Part n+1", the tempo 576000 us per quarter note (track 0 only), the program
//     change and the bend range of 2 semitones through RPN 0, then holds one note on / note
//     off pair for each of the part's tones that sounds (divisor 8 and up), each after a
//     pitch bend only where the bend changes, at the key nearest to 99320 / divisor
//     (integer) and within 5 cents of it with the bend, lasting the player's passes * 6
//     ticks; the silences in between (rests, divisor 0, divisors 1 to 7) are the deltas
//     before the next event, carried by empty text events where one delta cannot hold them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "midi/as_played.h"
#include "midi/convert.h"
#include "midi/midi_output.h"

namespace {

struct ExpectedNote {
    int key;
    int velocity;
    uint32_t ticks;
};

[[noreturn]] void violated(const char* what, size_t at) {
    std::fprintf(stderr, "fuzz_convert: %s (output byte %zu)\n", what, at);
    std::abort();
}

unsigned le16(const uint8_t* data, size_t size, size_t at) {
    if (at + 2 > size)
        return 0;
    return data[at] | (data[at + 1] << 8);
}

int referenceKey(unsigned divisor) {
    const double semitones = 12.0 * std::log2(111860.0 / divisor) - 48.0;
    const int key = static_cast<int>(std::floor(semitones + 0.5));
    return key > 127 ? 127 : key;
}

struct Record {
    unsigned duration;
    unsigned noteHi;
    unsigned divisor;
};

// The records of part n: every record position from its offset, in steps of 5 modulo
// 65536, while below the following offset minus 5 (modulo 65536), as long as the four bytes
// the record uses lie in the input.
std::vector<Record> partRecords(const uint8_t* data, size_t size, int n) {
    std::vector<Record> records;
    if (size < 8)
        return records;
    const unsigned end = (le16(data, size, 2 * n + 2) + 65536 - 5) % 65536;
    for (unsigned pos = le16(data, size, 2 * n); pos < end; pos = (pos + 5) % 65536) {
        if (pos + 4 > size)
            break;
        const unsigned noteHi = data[pos + 2];
        records.push_back(
            {le16(data, size, pos), noteHi, ((noteHi & 0x3F) << 4) | (data[pos + 3] & 0x0F)});
    }
    return records;
}

// The notes part n should give in the plain conversion.
std::vector<ExpectedNote> expectedNotes(const std::vector<Record>& records) {
    std::vector<ExpectedNote> notes;
    for (const Record& record : records) {
        const uint32_t ticks = (record.duration * 6) % 65536;
        if (record.noteHi == 0 || record.divisor == 0) {
            notes.push_back({0, 0, ticks});
        } else {
            notes.push_back({referenceKey(record.divisor), 100, ticks});
        }
    }
    return notes;
}

// Reads the output back; every read is bounds-checked against the end of the current chunk.
class Reader {
public:
    Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes), limit_(bytes.size()) {}

    size_t at() const { return at_; }
    void limitTo(size_t limit) { limit_ = limit; }

    uint8_t byte() {
        const uint8_t value = peek();
        ++at_;
        return value;
    }

    uint8_t peek(size_t ahead = 0) const {
        if (at_ + ahead >= limit_)
            violated("event runs past the end of its chunk", at_ + ahead);
        return bytes_[at_ + ahead];
    }

    void expect(std::initializer_list<int> expected, const char* what) {
        for (int value : expected) {
            if (byte() != value)
                violated(what, at_ - 1);
        }
    }

    uint32_t bigEndian32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | byte();
        return value;
    }

    // A variable-length quantity, which must be in its shortest form.
    uint32_t quantity() {
        const size_t first = at_;
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = byte();
            if (i == 0 && b == 0x80)
                violated("variable-length quantity not in shortest form", first);
            value = (value << 7) | (b & 0x7F);
            if ((b & 0x80) == 0)
                return value;
        }
        violated("variable-length quantity longer than 4 bytes", first);
    }

private:
    const std::vector<uint8_t>& bytes_;
    size_t limit_;
    size_t at_ = 0;
};

// Reads "MTrk" and the length, and keeps the reader inside the chunk; returns its end.
size_t enterTrack(Reader& reader) {
    reader.expect({'M', 'T', 'r', 'k'}, "track chunk does not start with MTrk");
    const uint32_t length = reader.bigEndian32();
    const size_t chunk_end = reader.at() + length;
    reader.limitTo(chunk_end);
    return chunk_end;
}

void checkTrack(Reader& reader, int n, const std::vector<ExpectedNote>& notes) {
    const size_t chunk_end = enterTrack(reader);
    reader.expect({0x00, 0xC0 + n, instr[n]}, "track does not start with its program change");
    for (const ExpectedNote& note : notes) {
        reader.expect({0x00, 0x90 + n, note.key, note.velocity}, "wrong note on");
        if (reader.quantity() != note.ticks)
            violated("wrong note length", reader.at());
        reader.expect({0x80 + n, note.key, 0x00}, "wrong note off");
    }
    reader.expect({0x00, 0xFF, 0x2F, 0x00}, "track does not end with its end of track");
    if (reader.at() != chunk_end)
        violated("track length does not match its events", reader.at());
}

// The passes the player holds a note of this duration for: its signed 16-bit count runs out
// after d passes for d from 1 to 32767, after 32768 for -32768, and after one otherwise.
uint32_t playerPasses(unsigned duration) {
    return duration >= 1 && duration <= 0x8000 ? duration : 1;
}

// Reads a delta and any empty text events that follow it with deltas of their own (they
// carry a silence too long for one delta); returns the time they add up to.
uint64_t readTime(Reader& reader) {
    uint64_t ticks = reader.quantity();
    while (reader.peek() == 0xFF && reader.peek(1) == 0x01) {
        reader.expect({0xFF, 0x01, 0x00}, "a text event that is not empty");
        ticks += reader.quantity();
    }
    return ticks;
}

void checkPitch(unsigned divisor, int key, int bend, size_t at) {
    const double player_hz = double(99320 / divisor);
    const double key_semitones = 69 + 12 * std::log2(player_hz / 440);
    if (std::abs(key - key_semitones) > 0.5 + 1e-9)
        violated("not the nearest key", at);
    const double cents = 100 * (key + (bend - 8192) / 4096.0 - key_semitones);
    if (std::abs(cents) > 5)
        violated("further than 5 cents from the player's pitch", at);
    if (bend != 8192 && std::abs(100 * (key - key_semitones)) <= 5)
        violated("a bend on a note that needs none", at);
}

void checkAsPlayedTrack(Reader& reader, int n, const std::vector<Record>& records) {
    const size_t chunk_end = enterTrack(reader);
    reader.expect({0x00, 0xFF, 0x03, 0x06, 'P', 'a', 'r', 't', ' ', '1' + n}, "wrong track name");
    if (n == 0)
        reader.expect({0x00, 0xFF, 0x51, 0x03, 0x08, 0xCA, 0x00}, "wrong tempo");
    reader.expect({0x00, 0xC0 + n, instr[n]}, "no program change");
    // RPN 0 selected, set to 2 semitones and 0 cents, then deselected: (controller, value).
    constexpr std::pair<int, int> kBendRange[] = {{0x65, 0x00}, {0x64, 0x00}, {0x06, 2},
                                                  {0x26, 0x00}, {0x65, 0x7F}, {0x64, 0x7F}};
    for (const auto& [controller, value] : kBendRange) {
        reader.expect({0x00, 0xB0 + n, controller, value}, "no bend range through RPN 0");
    }
    int bend = 8192;
    uint64_t silence = 0;
    for (const Record& record : records) {
        const uint32_t ticks = playerPasses(record.duration) * 6;
        if (record.noteHi == 0 || record.divisor < 8) {
            silence += ticks;
            continue;
        }
        const uint64_t waited = readTime(reader);
        if (reader.peek() == 0xE0 + n) {
            reader.byte();
            const int lsb = reader.byte(), msb = reader.byte();
            if (lsb > 0x7F || msb > 0x7F || (msb << 7 | lsb) == bend)
                violated("a bend that is not a change", reader.at());
            bend = msb << 7 | lsb;
            if (reader.quantity() != 0)
                violated("a bend apart from its note", reader.at());
        }
        if (waited != silence)
            violated("wrong silence before a note", reader.at());
        silence = 0;
        reader.expect({0x90 + n}, "no note on");
        const int key = reader.byte();
        reader.expect({100}, "wrong velocity");
        checkPitch(record.divisor, key, bend, reader.at());
        if (reader.quantity() != ticks)
            violated("wrong note length", reader.at());
        reader.expect({0x80 + n, key, 0x00}, "wrong note off");
    }
    const uint64_t waited = readTime(reader);
    reader.expect({0xFF, 0x2F, 0x00}, "track does not end with its end of track");
    if (waited != silence)
        violated("wrong silence at the end of the track", reader.at());
    if (reader.at() != chunk_end)
        violated("track length does not match its events", reader.at());
}

using TrackCheck = void (*)(Reader&, int, const std::vector<Record>&);

void checkFile(const std::vector<uint8_t>& data, void (*write)(midi_output&), TrackCheck check) {
    midi_output output;
    write(output);
    Reader reader(output.bytes);
    reader.expect({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0, 0xC0}, "wrong header chunk");
    for (int n = 0; n < 3; ++n) {
        reader.limitTo(output.bytes.size());
        check(reader, n, partRecords(data.data(), data.size(), n));
    }
    if (reader.at() != output.bytes.size())
        violated("bytes after the third track", reader.at());
    if (output.position != output.bytes.size())
        violated("output left short of its end", 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> input(data, data + size);
    snddata = input;
    checkFile(input, write_midi, [](Reader& reader, int n, const std::vector<Record>& records) {
        checkTrack(reader, n, expectedNotes(records));
    });
    checkFile(input, write_midi_as_played, checkAsPlayedTrack);
    return 0;
}
