// The example tunes as tunec lays them out, with a 5-byte all-zero trailer after each part,
// against the layout before it, with 2 bytes: the converter writes the same MIDI file, and
// the player plays the same passes and ends at the same one, whose stray last note is now
// a rest.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "midi/convert.h"
#include "platform/platform.h"
#include "platform/recorded_test.h"
#include "play/sequencer.h"
#include "play/tests/tune_bytes.h"
#include "play/tune_run.h"
#include "tools/notation.h"

namespace {

constexpr size_t kOldTrailerBytes = 2;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The tune's parts as records followed by trailer_bytes zero bytes.
std::vector<uint8_t> laid_out(const Tune& tune, size_t trailer_bytes) {
    std::vector<std::vector<uint8_t>> parts;
    for (const auto& notes : tune.parts) {
        std::vector<uint8_t>& bytes = parts.emplace_back();
        for (const TuneNote& note : notes) {
            appendLe16(bytes, note.ticks);
            bytes.push_back(uint8_t(note.divisor >> 4));
            bytes.push_back(uint8_t(note.divisor & 0x0F));
            bytes.push_back(0);
        }
        bytes.insert(bytes.end(), trailer_bytes, 0);
    }
    return partsAsBytes(parts);
}

std::vector<uint8_t> midi_of(const std::vector<uint8_t>& snd) {
    snddata = snd;
    midi_output out;
    write_midi(out);
    return out.bytes;
}

// Each pass's FM register writes, as "reg=value" words, up to its delay.
std::vector<std::string> fm_passes_of(const std::vector<uint8_t>& snd) {
    platform::RecordingMachine machine;
    platform::InstalledMachine installed(machine);
    TuneFile file(snd);
    {
        const OutputSelection fm_only({.fm = true});
        playTune(file.get());
    }

    std::vector<std::string> passes(1);
    int selected = 0;
    for (const auto& event : machine.events()) {
        using Kind = platform::RecordingMachine::Kind;
        if (event.kind == Kind::PortWrite && event.port == 0x388)
            selected = event.value;
        if (event.kind == Kind::PortWrite && event.port == 0x389) {
            char write[16];
            std::snprintf(write, sizeof write, " %02X=%02X", selected, unsigned(event.value));
            passes.back() += write;
        }
        if (event.kind == Kind::Delay)
            passes.emplace_back();
    }
    passes.pop_back();  // what follows the last delay: the silencing at the end
    return passes;
}

class ExampleLayout : public testing::TestWithParam<const char*> {};

TEST_P(ExampleLayout, ConverterAndPlayerSeeTheSameNotesAsWithTwoByteTrailers) {
    const std::string examples = EXAMPLES_DIR;
    const Tune tune = parseTune(read_file(examples + "/" + GetParam() + ".tune"));
    const std::string committed = read_file(examples + "/" + GetParam() + ".snd");
    const std::vector<uint8_t> snd(committed.begin(), committed.end());
    ASSERT_EQ(snd, laid_out(tune, kSndTrailerBytes));
    const std::vector<uint8_t> old_snd = laid_out(tune, kOldTrailerBytes);

    EXPECT_EQ(midi_of(snd), midi_of(old_snd));

    const std::vector<std::string> passes = fm_passes_of(snd);
    const std::vector<std::string> old_passes = fm_passes_of(old_snd);
    ASSERT_EQ(passes.size(), partTicks(tune.parts[0]) + 1);  // every tick, then the trailer
    ASSERT_EQ(passes.size(), old_passes.size());
    for (size_t pass = 0; pass + 1 < passes.size(); ++pass) {
        ASSERT_EQ(passes[pass], old_passes[pass]) << "pass " << pass;
    }
    // The three parts are equally long, so all of them read their trailers in the last pass:
    // each channel is keyed on at block 0, F-number 0, a rest.
    EXPECT_EQ(passes.back(), " B0=00 A0=00 B0=20 B1=00 A1=00 B1=20 B2=00 A2=00 B2=20");
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleLayout, testing::Values("greensleeves", "ode_to_joy"));

}  // namespace
