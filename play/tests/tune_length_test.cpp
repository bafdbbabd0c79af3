#include "play/tune_length.h"

#include "platform/recorded_test.h"
#include "play/sequencer.h"
#include "play/tune_run.h"
#include "tune_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The passes the real sequencer plays: playTune on the recording machine, one delay a pass.
int64_t sequencerPasses(const Bytes& bytes) {
    TuneFile file(bytes);
    platform::RecordingMachine recorder;
    platform::InstalledMachine installed(recorder);
    // The length does not depend on the outputs; silence is quicker.
    const OutputSelection silent({});
    playTune(file.get());
    return recorder.delayCount();
}

// Bytes 0..size-1 of a tune whose part 3 runs from 28 to endOfMusic 0x7FFF in 1-tick notes,
// while parts 1 and 2 hold one long note each: part 3 ends nearest the top of the positions.
Bytes partNearTheTopOfThePositions() {
    // clang-format off
    Bytes bytes = {0x08, 0x00, 0x12, 0x00, 0x1C, 0x00, 0xFF, 0x7F,
                   0xFF, 0x7F, 0x0F, 0x0E, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00,  // part 1
                   0xFF, 0x7F, 0x0F, 0x0E, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00};  // part 2
    // clang-format on
    while (bytes.size() < 0x7FFF) {
        Bytes note = {0x01, 0x00, 0x20, 0x00, 0x00};
        bytes.insert(bytes.end(), note.begin(), note.end());
    }
    bytes.resize(0x7FFF);
    return bytes;
}

// A header of these offsets (the three parts' starts, then the end of the music), and the
// pieces after it as they are: for headers that do not point at each part in turn.
Bytes headerThen(const std::array<uint16_t, 4>& offsets, const std::vector<Bytes>& pieces) {
    Bytes bytes;
    for (const uint16_t offset : offsets)
        appendLe16(bytes, offset);
    for (const Bytes& piece : pieces)
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    return bytes;
}

struct LengthCase {
    const char* what;
    Bytes bytes;
    int64_t passes;
};

// Tunes of whole records and trailers are spelled as notes; the raw bytes stay where the
// header or a cut part is the point. 254 and 500 are divisors (0F 0E and 1F 04).
// clang-format off
std::vector<LengthCase> lengthCases() {
    const Bytes part500 = {0x64, 0x00, 0x1F, 0x04, 0x00, 0xFF, 0xFF};  // 100 ticks, trailer
    const Bytes part500CutTrailer = {0x64, 0x00, 0x1F, 0x04, 0x00, 0xFF};
    return {
        {"two notes of 10 ticks in part 1: the trailer's record sounds in pass 21",
         tuneBytes({{tone(10, 254), tone(10, 254)}, {tone(100, 500)}, {tone(100, 500)}}),
         21},
        {"part 3 the shortest: the first part to end stops the tune",
         tuneBytes({{tone(100, 500)}, {tone(100, 500)}, {tone(3, 500)}}),
         4},
        {"durations 0xFFFF, 0, 0x8001 sound one pass each, 5 five passes",
         tuneBytes({{tone(0xFFFF, 254), tone(0, 254), tone(0x8001, 254), tone(5, 254)},
                    {tone(100, 500)},
                    {tone(100, 500)}}),
         9},
        {"duration 0x8000 sounds 32768 passes (the decrement wraps it to 32767)",
         tuneBytes({{tone(0x8000, 254)},
                    {tone(0x8000, 500), tone(0x8000, 500)},
                    {tone(0x8000, 500), tone(0x8000, 500)}}),
         32769},
        {"duration 0x7FFF is the longest positive note",
         tuneBytes({{tone(0x7FFF, 254)}, {tone(0x8000, 500)}, {tone(0x8000, 500)}}),
         32768},
        {"a part of only its trailer ends after the first pass",
         tuneBytes({{tone(100, 500)}, {}, {tone(100, 500)}}),
         1},
        {"a part 6 bytes long ends after the first pass",
         partsAsBytes({part500, part500CutTrailer, part500}),
         1},
        {"a part 7 bytes long plays its record whole, then the trailer's",
         partsAsBytes({part500, part500, part500}),
         101},
        {"offsets out of order end that part after the first pass",
         headerThen({0x08, 0x1D, 0x0F, 0x24}, {part500, part500, part500, part500}),
         1},
        {"a following offset of 32768 or more ends the part after the first pass",
         headerThen({0x08, 0x8000, 0x16, 0x1D}, {part500}),
         1},
        {"a part's own offset of 32768 or more ends it after the first pass",
         headerThen({0x9000, 0x0F, 0x16, 0x1D}, {part500, part500, part500}),
         1},
        {"records past the end of the file read as zeros: one pass each",
         headerThen({0x08, 0x0F, 0x16, 0x3E}, {part500, part500}),
         8},
        {"a record cut short by the end of the file keeps the bytes it has",
         headerThen({0x08, 0x0F, 0x16, 0x28}, {part500, part500, {0x06}}),
         9},
        {"a file shorter than its header", {0x08, 0x00, 0x40}, 1},
        {"an empty file", {}, 1},
        {"part 3 running up to the top of the signed positions", partNearTheTopOfThePositions(),
         6548},
    };
}
// clang-format on

TEST(TunePasses, WorkedOutFromTheBytes) {
    for (const LengthCase& c : lengthCases()) {
        EXPECT_EQ(tunePasses(c.bytes.data(), c.bytes.size()), c.passes) << c.what;
    }
}

TEST(TunePasses, EqualTheDelaysOfTheRealSequencer) {
    for (const LengthCase& c : lengthCases()) {
        EXPECT_EQ(tunePasses(c.bytes.data(), c.bytes.size()), sequencerPasses(c.bytes)) << c.what;
    }
}

TEST(TuneLengthNs, IsTheTunesPassesAt18MsEach) {
    for (const LengthCase& c : lengthCases()) {
        const TuneImage tune{c.bytes, c.bytes.size(), std::nullopt};
        EXPECT_EQ(tuneLengthNs(tune), c.passes * 18'000'000) << c.what;
    }
}

// Small tunes of random bytes, with offsets and durations drawn from values near the edges,
// so that out-of-order parts, cut records and the special durations meet in every mix.
TEST(TunePasses, EqualTheRealSequencerOnRandomSmallTunes) {
    std::mt19937 random(20261220);
    const uint8_t duration_bytes[] = {0x00, 0x01, 0x02, 0x80, 0xFF, 0x7F};
    for (int trial = 0; trial < 300; ++trial) {
        size_t size = std::uniform_int_distribution<size_t>(0, 70)(random);
        Bytes bytes(size);
        for (size_t i = 0; i < size; ++i) {
            bytes[i] = duration_bytes[std::uniform_int_distribution<int>(0, 5)(random)];
        }
        for (size_t i = 0; i < 8 && i + 1 < size; i += 2) {
            bytes[i] = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 80)(random));
            bytes[i + 1] = random() % 16 == 0 ? 0x80 : 0x00;
        }
        int64_t computed = tunePasses(bytes.data(), bytes.size());
        if (computed > 200'000)
            continue;  // keeps the run short; the table has the long notes
        std::string shown;
        for (uint8_t byte : bytes)
            shown += std::to_string(byte) + " ";
        EXPECT_EQ(computed, sequencerPasses(bytes)) << "bytes " << shown;
    }
}

}  // namespace
