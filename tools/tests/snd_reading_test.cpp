/*
 * Builds SND files byte by byte and checks how readSnd takes them apart. Each file is a header of
 * four offsets followed by filler or by parts written out by hand. Where an offset falls outside
 * the file or leaves a part without bytes, there must be no tune and one exact message. Otherwise
 * the gap, records, trailers and tail must be as laid out, and the tune is encoded again and
 * compared with its source, so a byte that is dropped or moved fails the test even where no field
 * is checked.
 */
#include "tools/snd_reading.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> header_of(uint16_t first, uint16_t second, uint16_t third, uint16_t end) {
    const auto bytes = encodeHeader(SNDHeader{first, second, third, end});
    return {bytes.begin(), bytes.end()};
}

// A header followed by size - 8 bytes of 0x11.
std::vector<uint8_t> file_of(std::vector<uint8_t> header, size_t size) {
    header.resize(size, 0x11);
    return header;
}

TEST(ReadSnd, RefusesFilesWhosePartsDoNotLieInside) {
    const auto expectRefused = [](const std::vector<uint8_t>& snd, const std::string& problem) {
        std::string found;
        EXPECT_FALSE(readSnd(snd, found).has_value());
        EXPECT_EQ(found, problem);
    };
    // Offsets are little-endian, so 'M', 'T' (4D 54) reads as a start at byte 21581, far past the
    // 100 bytes of that file.
    const struct {
        const char* name;
        std::vector<uint8_t> snd;
        std::string problem;
    } files[] = {
        {"empty", {}, "it is shorter than the 8-byte header"},
        {"7 bytes", {8, 0, 9, 0, 10, 0, 11}, "it is shorter than the 8-byte header"},
        {"a MIDI file", file_of({'M', 'T', 'h', 'd', 0, 0, 0, 6}, 100),
         "part 1 starts past the end of the file"},
    };
    for (const auto& c : files) {
        SCOPED_TRACE(c.name);
        expectRefused(c.snd, c.problem);
    }
    // A part ends where the next one starts, and part 3 ends at the fourth offset. Starts are
    // judged before ends: with 8, 60, 70, 80 in 40 bytes part 1 would also end past the file, yet
    // the message is about the start of part 2.
    const struct {
        std::array<uint16_t, 4> offsets;  // the header: the parts' starts, the end of the music
        size_t size;                      // of the whole file
        std::string problem;
    } headers[] = {
        {{4, 20, 30, 40}, 40, "part 1 starts inside the 8-byte header"},
        {{40, 41, 42, 43}, 40, "part 1 starts at the end of the file"},
        {{8, 60, 70, 80}, 40, "part 2 starts past the end of the file"},
        {{8, 8, 20, 30}, 30, "part 1 ends at byte 8, not after its start at byte 8"},
        {{8, 20, 15, 30}, 30, "part 2 ends at byte 15, not after its start at byte 20"},
        {{8, 20, 30, 60}, 50, "part 3 ends at byte 60, past the end of the file (50 bytes)"},
    };
    for (const auto& c : headers) {
        SCOPED_TRACE(c.problem);
        const auto [first, second, third, end] = c.offsets;
        expectRefused(file_of(header_of(first, second, third, end), c.size), c.problem);
    }
}

TEST(ReadSnd, SplitsEachPartIntoRecordsAndATrailerOfUpTo5Bytes) {
    // Part 1: two records and 3 trailer bytes; part 2: one record, no trailer, read as a
    // 5-byte trailer; part 3: a trailer of 1 byte alone. A gap of 2 bytes and a tail of 1.
    std::vector<uint8_t> snd = header_of(10, 23, 28, 29);
    snd.insert(snd.end(), {0xAA, 0xBB});
    snd.insert(snd.end(), {0x10, 0x00, 0xCF, 0xFE, 0x7F, 0x05, 0x00, 0x00, 0x0B, 0x01});
    snd.insert(snd.end(), {1, 2, 3});
    snd.insert(snd.end(), {0x20, 0x00, 0x17, 0x0B, 0x00});
    snd.insert(snd.end(), {0x99});
    snd.insert(snd.end(), {0x42});
    std::string problem;
    const std::optional<Tune> tune = readSnd(snd, problem);
    ASSERT_TRUE(tune.has_value()) << problem;
    EXPECT_EQ(tune->gap, (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(tune->tail, (std::vector<uint8_t>{0x42}));
    // The trailer takes at least one byte, so a part holds (length - 1) / 5 records: 13 bytes give
    // 2, while 5 bytes and 1 byte give none.
    ASSERT_EQ(tune->parts[0].size(), 2u);
    // 10 00 CF FE 7F: divisor 0xFE = 254 with noteHi bits 6-7 and noteLo bits 4-7 set.
    EXPECT_EQ(tune->parts[0][0].ticks, 16);
    EXPECT_FALSE(tune->parts[0][0].rest);
    EXPECT_EQ(tune->parts[0][0].divisor, 254);
    EXPECT_EQ(tune->parts[0][0].unused, (UnusedBits{0xC0, 0xF0, 0x7F}));
    // 05 00 00 0B 01: a rest of 5 ticks, its noteLo and fifth byte kept.
    EXPECT_TRUE(tune->parts[0][1].rest);
    EXPECT_EQ(tune->parts[0][1].unused, (UnusedBits{0, 0x0B, 0x01}));
    EXPECT_EQ(tune->trailers[0], (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(tune->parts[1].empty());
    EXPECT_EQ(tune->trailers[1], (std::vector<uint8_t>{0x20, 0x00, 0x17, 0x0B, 0x00}));
    EXPECT_TRUE(tune->parts[2].empty());
    EXPECT_EQ(tune->trailers[2], (std::vector<uint8_t>{0x99}));
    EXPECT_FALSE(tune->unsigned_offsets);
    EXPECT_EQ(encodeSnd(*tune), snd);
}

TEST(ReadSnd, KeepsOffsetsFrom32768AsTheConverterReadsThem) {
    // Each part is 5 bytes long and so is a trailer alone. As a signed 16-bit number 40000 would
    // be -25536; the flag keeps the fact that these offsets were read as unsigned.
    std::vector<uint8_t> snd = header_of(40000, 40005, 40010, 40015);
    snd.resize(40015, 0);
    std::string problem;
    const std::optional<Tune> tune = readSnd(snd, problem);
    ASSERT_TRUE(tune.has_value()) << problem;
    EXPECT_TRUE(tune->unsigned_offsets);
    EXPECT_EQ(tune->gap.size(), 40000u - 8);
    EXPECT_EQ(encodeSnd(*tune), snd);
}

}  // namespace
