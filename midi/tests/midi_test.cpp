/*
 * Checks the integer encoders and the seekable byte buffer they write to. The table cases each run
 * on a fresh buffer and are compared as hex text; the seek tests drive one buffer by hand, because
 * there the position left by one call decides where the next write lands.
 */
#include "midi/midi.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hex.h"

namespace {

using Encoder = std::function<void(midi_output&, int32_t)>;

std::vector<uint8_t> encode(const Encoder& encoder, int32_t value) {
    midi_output f;
    encoder(f, value);
    return f.bytes;
}

struct EncoderCase {
    const char* name;
    Encoder encoder;
    int32_t value;
    std::vector<uint8_t> bytes;
};

TEST(MidiEncoders, WriteBigEndianFieldsAndVariableLengthQuantities) {
    // A delta carries seven bits per byte, high group first, with bit 7 set on all but the last:
    // 128 splits into 1 and 0, giving 81 00. A zero group after the first must still be written,
    // as 0x4000 shows.
    const EncoderCase cases[] = {
        {"byte keeps the low 8 bits", write_byte, 0x1234, {0x34}},
        {"byte of -1", write_byte, -1, {0xFF}},
        {"word 192", write_word, 192, {0x00, 0xC0}},
        {"word keeps the low 16 bits", write_word, 0x12345678, {0x56, 0x78}},
        {"long 6", write_long, 6, {0x00, 0x00, 0x00, 0x06}},
        {"long high byte first", write_long, 0x12345678, {0x12, 0x34, 0x56, 0x78}},
        {"delta 0", write_delta, 0, {0x00}},
        {"delta 127", write_delta, 127, {0x7F}},
        {"delta 128", write_delta, 128, {0x81, 0x00}},
        {"delta 0x3FFF", write_delta, 0x3FFF, {0xFF, 0x7F}},
        {"delta 0x4000, zero middle group", write_delta, 0x4000, {0x81, 0x80, 0x00}},
        {"delta 0xFFFF", write_delta, 0xFFFF, {0x83, 0xFF, 0x7F}},
        {"delta 0x200000, four bytes", write_delta, 0x200000, {0x81, 0x80, 0x80, 0x00}},
        {"delta 2^28 - 1", write_delta, 0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(encode(c.encoder, c.value)), hex(c.bytes));
    }
}

TEST(MidiOutput, SeekingBackOverwritesAndSeekingForwardAppends) {
    midi_output f;
    write_long(f, 0);
    write_byte(f, 0xAA);
    EXPECT_EQ(output_tell(f), 5u);
    output_seek(f, 1);
    write_word(f, 0x1234);
    EXPECT_EQ(output_tell(f), 3u);
    // Position 5 is the end of the data, so the next write extends it, while bytes 3 and 4 keep
    // their earlier 00 and AA.
    output_seek(f, 5);
    write_byte(f, 0xBB);
    EXPECT_EQ(hex(f.bytes), "00 12 34 00 AA BB");
}

TEST(MidiOutput, SeekPastTheEndFillsTheGapWithZeros) {
    midi_output f;
    output_seek(f, 3);
    write_byte(f, 0x7F);
    EXPECT_EQ(hex(f.bytes), "00 00 00 7F");
}

}  // namespace
