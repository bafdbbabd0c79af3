// Our output of an example tune, read back by midicsv, an independent MIDI reader.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct NoteEvent {
    int track;  // midicsv numbers tracks from 1
    long time;
    std::string type;  // Note_on_c or Note_off_c
    int channel, key, velocity;
    bool operator==(const NoteEvent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const NoteEvent& e) {
    return out << e.track << ", " << e.time << ", " << e.type << ", " << e.channel << ", " << e.key
               << ", " << e.velocity;
}

// The note events the tune should give, worked out from the SND bytes directly: every record
// of part k sounds for duration * 6 ticks on channel k - 1; a rest (noteHi 0) is key 0 at
// velocity 0; a tone's key is 12 * log2(111860 / divisor) - 48, rounded.
std::vector<NoteEvent> expected_events(const std::vector<uint8_t>& snd) {
    auto le16 = [&](size_t at) { return int(snd.at(at) | snd.at(at + 1) << 8); };
    std::vector<NoteEvent> events;
    for (int part = 0; part < 3; ++part) {
        long time = 0;
        const int end = le16(2 * part + 2) - 5;
        for (int pos = le16(2 * part); pos < end; pos += 5) {
            const long ticks = le16(pos) * 6L;
            const int hi = snd.at(pos + 2);
            const int divisor = (hi & 0x3F) << 4 | (snd.at(pos + 3) & 0x0F);
            int key = 0, velocity = 0;
            if (hi != 0) {
                key = std::min(127, int(std::lround(12 * std::log2(111860.0 / divisor) - 48)));
                velocity = 100;
            }
            events.push_back({part + 1, time, "Note_on_c", part, key, velocity});
            time += ticks;
            events.push_back({part + 1, time, "Note_off_c", part, key, 0});
        }
    }
    return events;
}

std::vector<std::string> split_fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, ',')) {
        const size_t first = field.find_first_not_of(' ');
        fields.push_back(first == std::string::npos ? "" : field.substr(first));
    }
    return fields;
}

TEST(ExampleTuneInMidicsv, IsFormatOneWithThreeTracksAndEveryNote) {
    const std::string midicsv = MIDICSV_PATH;
    ASSERT_FALSE(midicsv.empty())
        << "midicsv was not found when the build was configured: install the Debian package "
           "midicsv (scripts/setup.sh) and configure again";
    ASSERT_TRUE(fs::exists(midicsv)) << midicsv << " is missing";

    const testsupport::TempDir dir("scorewright-midicsv");  // removed however the test ends
    testsupport::SpawnOptions options;
    options.capture_stdout = true;
    options.stderr_path = dir.file("stderr");
    const std::string midi_path = dir.file("greensleeves.mid");
    const testsupport::SpawnOutcome converted =
        testsupport::spawnAndWait(SCOREWRIGHT_PATH, {EXAMPLE_TUNE_PATH, midi_path}, options);
    ASSERT_EQ(converted.captured_stdout, "ok !\n");

    const testsupport::SpawnOutcome read_back =
        testsupport::spawnAndWait(midicsv, {midi_path}, options);
    ASSERT_EQ(read_back.exit_status, 0)
        << "midicsv could not read our file: " << testsupport::readText(options.stderr_path);

    const std::vector<uint8_t> snd = testsupport::readBytes(EXAMPLE_TUNE_PATH);

    std::vector<NoteEvent> notes;
    std::vector<std::string> others;
    std::stringstream lines(read_back.captured_stdout);
    std::string line;
    while (std::getline(lines, line)) {
        const auto f = split_fields(line);
        ASSERT_GE(f.size(), 3u) << line;
        if (f[2] == "Note_on_c" || f[2] == "Note_off_c") {
            ASSERT_EQ(f.size(), 6u) << line;
            notes.push_back({std::stoi(f[0]), std::stol(f[1]), f[2], std::stoi(f[3]),
                             std::stoi(f[4]), std::stoi(f[5])});
        } else if (f[2] != "End_track") {
            others.push_back(line);
        }
    }
    EXPECT_EQ(others, (std::vector<std::string>{
                          "0, 0, Header, 1, 3, 192",
                          "1, 0, Start_track",
                          "1, 0, Program_c, 0, 0",
                          "2, 0, Start_track",
                          "2, 0, Program_c, 1, 0",
                          "3, 0, Start_track",
                          "3, 0, Program_c, 2, 0",
                          "0, 0, End_of_file",
                      }));
    const auto expected = expected_events(snd);
    EXPECT_GT(expected.size(), 100u) << "the example should be a whole tune";
    EXPECT_EQ(notes, expected);
}

}  // namespace
