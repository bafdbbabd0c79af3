// Fuzzes the tune decoding and the whole conversion in memory: the input is the loaded tune
// (snddata), write_midi fills an in-memory output, and the output is read back and checked
// against the input.
//
// Invariants (a violation aborts):
//   - the file is the 14-byte header chunk, then exactly three "MTrk" chunks whose
//     back-patched lengths match the bytes that follow, and nothing after them;
//   - track n is the program change 00 C0+n 00, then note on / note off pairs on channel n,
//     then the end of track 00 FF 2F 00;
//   - the pairs are the records of part n, worked out here independently from the header
//     offsets (16-bit wrap, no record read past the input): the same count, each with the
//     record's key (0 at velocity 0 for a rest or a divisor of 0) and duration * 6 ticks in
//     the shortest variable-length form.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

// The notes part n should give: every record position from its offset, in steps of 5 modulo
// 65536, while below the following offset minus 5 (modulo 65536), as long as the four bytes
// the record uses lie in the input.
std::vector<ExpectedNote> expectedNotes(const uint8_t* data, size_t size, int n) {
    std::vector<ExpectedNote> notes;
    if (size < 8)
        return notes;
    const unsigned end = (le16(data, size, 2 * n + 2) + 65536 - 5) % 65536;
    for (unsigned pos = le16(data, size, 2 * n); pos < end; pos = (pos + 5) % 65536) {
        if (pos + 4 > size)
            break;
        const unsigned duration = data[pos] | (data[pos + 1] << 8);
        const unsigned noteHi = data[pos + 2];
        const unsigned divisor = ((noteHi & 0x3F) << 4) | (data[pos + 3] & 0x0F);
        const uint32_t ticks = (duration * 6) % 65536;
        if (noteHi == 0 || divisor == 0) {
            notes.push_back({0, 0, ticks});
        } else {
            notes.push_back({referenceKey(divisor), 100, ticks});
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
        if (at_ >= limit_)
            violated("event runs past the end of its chunk", at_);
        return bytes_[at_++];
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

void checkTrack(Reader& reader, int n, const std::vector<ExpectedNote>& notes) {
    reader.expect({'M', 'T', 'r', 'k'}, "track chunk does not start with MTrk");
    const uint32_t length = reader.bigEndian32();
    const size_t chunk_end = reader.at() + length;
    reader.limitTo(chunk_end);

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    snddata.assign(data, data + size);
    midi_output output;
    write_midi(output);

    Reader reader(output.bytes);
    reader.expect({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0, 0xC0}, "wrong header chunk");
    for (int n = 0; n < 3; ++n) {
        reader.limitTo(output.bytes.size());
        checkTrack(reader, n, expectedNotes(data, size, n));
    }
    if (reader.at() != output.bytes.size())
        violated("bytes after the third track", reader.at());
    if (output.position != output.bytes.size())
        violated("output left short of its end", 0);
    return 0;
}
