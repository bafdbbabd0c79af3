// Our output of an example tune, read back by midicsv, an independent MIDI reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/installed_program.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"
#include "tunefile/tunefile.h"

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

// Converts the tune with scorewright (the options before the names) and gives midicsv's
// reading of the MIDI file, or "" after a failure it has reported.
std::string converted_in_midicsv(const std::string& tune, const std::vector<std::string>& options) {
    const std::string midicsv = testsupport::findProgram("midicsv");
    if (midicsv.empty()) {
        ADD_FAILURE() << testsupport::programMissing("midicsv", "midicsv");
        return "";
    }
    const testsupport::TempDir dir("scorewright-midicsv");  // removed however the test ends
    testsupport::SpawnOptions spawn;
    spawn.capture_stdout = true;
    spawn.stderr_path = dir.file("stderr");
    const std::string midi_path = dir.file("tune.mid");
    std::vector<std::string> args = options;
    args.insert(args.end(), {tune, midi_path});
    const testsupport::SpawnOutcome converted =
        testsupport::spawnAndWait(SCOREWRIGHT_PATH, args, spawn);
    if (converted.captured_stdout != "ok !\n") {
        ADD_FAILURE() << "scorewright said " << converted.captured_stdout;
        return "";
    }
    const testsupport::SpawnOutcome read_back =
        testsupport::spawnAndWait(midicsv, {midi_path}, spawn);
    if (read_back.exit_status != 0) {
        ADD_FAILURE() << "midicsv could not read our file: "
                      << testsupport::readText(spawn.stderr_path);
        return "";
    }
    return read_back.captured_stdout;
}

TEST(ExampleTuneInMidicsv, IsFormatOneWithThreeTracksAndEveryNote) {
    const std::string csv = converted_in_midicsv(EXAMPLE_TUNE_PATH, {});
    ASSERT_FALSE(csv.empty());
    const std::vector<uint8_t> snd = testsupport::readBytes(EXAMPLE_TUNE_PATH);

    std::vector<NoteEvent> notes;
    std::vector<std::string> others;
    std::stringstream lines(csv);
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

namespace {

// A note as it sounds: when it starts and stops, in milliseconds, and at what frequency.
struct SoundingNote {
    int channel;
    double start_ms, end_ms, hz;
};

std::ostream& operator<<(std::ostream& out, const SoundingNote& n) {
    return out << "channel " << n.channel << " from " << n.start_ms << " ms to " << n.end_ms
               << " ms at " << n.hz << " Hz";
}

// When and at what pitch play sounds the tune's notes, worked out from its records: every
// part from its header offset up to 5 bytes before the next one (as the file holds them all,
// also where play stops at the end of the first part to run out); a record lasts its duration in 18
// ms passes (0 and the negative 0x8001 to 0xFFFF one pass, 0x8000 32768); a tone sounds at the
// whole number of hertz 99320 / divisor; rests and divisor 0 are silent, and so are tones above
// what a MIDI key can sound (key 127 bent up 2 semitones, 14080 Hz).
std::vector<SoundingNote> notes_as_play_sounds_them(const std::vector<uint8_t>& snd) {
    const SNDHeader header = decodeHeader(snd.data());
    const uint16_t offsets[] = {header.firstPart, header.secondPart, header.thirdPart,
                                header.endOfMusic};
    std::vector<SoundingNote> notes;
    for (int part = 0; part < 3; ++part) {
        double time_ms = 0;
        for (size_t pos = offsets[part]; pos + 5 <= size_t{offsets[part + 1]} - 2; pos += 5) {
            const noteType note = decodeNote(&snd.at(pos));
            const int passes = note.duration >= 1 && note.duration <= 0x8000 ? note.duration : 1;
            const double end_ms = time_ms + passes * 18.0;
            const unsigned divisor = noteDivisor(note);
            if (note.noteHi != 0 && divisor != 0 && 99320 / divisor <= 14080) {
                notes.push_back({part, time_ms, end_ms, double(99320 / divisor)});
            }
            time_ms = end_ms;
        }
    }
    return notes;
}

// The notes a General MIDI player sounds from midicsv's reading of a file: times through the
// file's tempo and division, pitches from the key, the channel's pitch bend and the bend
// range set through RPN 0 (2 semitones until set). The lines of the other events, but for
// controllers and the ends of tracks and file, are listed in others.
struct MidiReading {
    std::vector<SoundingNote> notes;
    std::vector<std::string> others;
};

MidiReading notes_a_player_sounds(const std::string& csv) {
    MidiReading reading;
    double division = 0, tempo_us = 500000;
    std::map<int, int> bend, range, rpn_msb, rpn_lsb;
    std::map<std::pair<int, int>, size_t> sounding;  // (channel, key) -> note index
    std::stringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
        const auto f = split_fields(line);
        if (f.size() < 3) {
            ADD_FAILURE() << line;
            continue;
        }
        const long ticks = std::stol(f[1]);
        const double ms = division > 0 ? ticks * tempo_us / division / 1000 : 0;
        const std::string& type = f[2];
        if (type == "Header") {
            division = std::stod(f.at(5));
            reading.others.push_back(line);
        } else if (type == "Tempo") {
            EXPECT_EQ(ticks, 0) << "a tempo change inside the tune: " << line;
            tempo_us = std::stod(f.at(3));
            reading.others.push_back(line);
        } else if (type == "Pitch_bend_c") {
            bend[std::stoi(f.at(3))] = std::stoi(f.at(4));
        } else if (type == "Control_c") {
            const int channel = std::stoi(f.at(3)), controller = std::stoi(f.at(4)),
                      value = std::stoi(f.at(5));
            if (controller == 101) {
                rpn_msb[channel] = value;
            } else if (controller == 100) {
                rpn_lsb[channel] = value;
            } else if (controller == 6 && rpn_msb.count(channel) && rpn_msb[channel] == 0 &&
                       rpn_lsb.count(channel) && rpn_lsb[channel] == 0) {
                range[channel] = value;
            }
        } else if (type == "Note_on_c" && std::stoi(f.at(5)) > 0) {
            const int channel = std::stoi(f[3]), key = std::stoi(f[4]);
            const int bend_value = bend.count(channel) ? bend[channel] : 8192;
            const int semitones = range.count(channel) ? range[channel] : 2;
            const double pitch = key + (bend_value - 8192) / 8192.0 * semitones;
            sounding[{channel, key}] = reading.notes.size();
            reading.notes.push_back({channel, ms, -1, 440 * std::pow(2, (pitch - 69) / 12)});
        } else if (type == "Note_off_c" || type == "Note_on_c") {
            const auto on = sounding.find({std::stoi(f[3]), std::stoi(f[4])});
            if (on == sounding.end()) {
                ADD_FAILURE() << "a note off without its note on: " << line;
                continue;
            }
            reading.notes[on->second].end_ms = ms;
            sounding.erase(on);
        } else if (type != "End_track" && type != "End_of_file") {
            reading.others.push_back(line);
        }
    }
    EXPECT_TRUE(sounding.empty()) << "notes left sounding";
    // midicsv lists the tracks one after the other; a player hears the channels' notes in time.
    std::stable_sort(
        reading.notes.begin(), reading.notes.end(),
        [](const SoundingNote& a, const SoundingNote& b) { return a.channel < b.channel; });
    return reading;
}

double cents_between(double hz, double reference_hz) {
    return 1200 * std::log2(hz / reference_hz);
}

noteType tone_of(uint16_t duration, unsigned divisor) {
    return noteType{duration, static_cast<uint8_t>(0x40 | divisor >> 4),
                    static_cast<uint8_t>(divisor & 0x0F), 0};
}

// A tune of the cases at the edges: silences of every kind, the lowest and highest divisors,
// notes on a key and just off one, bends set and reset, and the longest durations.
std::vector<uint8_t> edge_case_tune() {
    const noteType rest{3, 0x00, 0x05, 0};
    const std::vector<noteType> parts[3] = {
        {rest, tone_of(2, 0), tone_of(4, 1023), tone_of(5, 8), tone_of(1, 7), tone_of(1, 1),
         tone_of(6, 451), tone_of(7, 112), tone_of(8, 451), tone_of(9, 357), tone_of(10, 254),
         tone_of(0x8000, 500), tone_of(0xFFFF, 254), tone_of(0, 113), tone_of(0x7FFF, 226),
         tone_of(3, 1022)},
        {tone_of(10, 226), {0x8000, 0, 0, 0}, tone_of(5, 225), tone_of(0x8001, 16)},
        {tone_of(1, 16), tone_of(2, 9), tone_of(3, 15), tone_of(4, 100)},
    };
    std::array<std::vector<uint8_t>, kPartCount> bytes;
    for (int part = 0; part < 3; ++part) {
        for (const noteType& note : parts[part]) {
            const auto record = encodeNote(note);
            bytes[part].insert(bytes[part].end(), record.begin(), record.end());
        }
        appendLe16(bytes[part], 0);
    }
    return tuneOfParts(bytes);
}

TEST(AsPlayedInMidicsv, EveryNoteSoundsWithinFiveCentsAndOneMillisecondOfPlay) {
    const testsupport::TempDir dir("scorewright-as-played");
    std::vector<std::string> tunes = {dir.write("edges.snd", edge_case_tune())};
    for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR)) {
        if (entry.path().extension() == ".snd") {
            tunes.push_back(entry.path().string());
        }
    }
    ASSERT_GE(tunes.size(), 3u) << "the examples are missing";
    for (const std::string& tune : tunes) {
        SCOPED_TRACE(tune);
        const std::vector<SoundingNote> expected =
            notes_as_play_sounds_them(testsupport::readBytes(tune));
        const MidiReading reading =
            notes_a_player_sounds(converted_in_midicsv(tune, {"--as-played"}));
        EXPECT_GT(expected.size(), 10u);
        ASSERT_EQ(reading.notes.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const SoundingNote& heard = reading.notes[i];
            const SoundingNote& played = expected[i];
            SCOPED_TRACE(testing::Message() << "note " << i << ": play sounds " << played
                                            << ", the MIDI file " << heard);
            EXPECT_EQ(heard.channel, played.channel);
            EXPECT_NEAR(heard.start_ms, played.start_ms, 1.0);
            EXPECT_NEAR(heard.end_ms, played.end_ms, 1.0);
            EXPECT_LE(std::abs(cents_between(heard.hz, played.hz)), 5.0);
        }
        EXPECT_EQ(reading.others, (std::vector<std::string>{
                                      "0, 0, Header, 1, 3, 192",
                                      "1, 0, Start_track",
                                      "1, 0, Title_t, \"Part 1\"",
                                      "1, 0, Tempo, 576000",
                                      "1, 0, Program_c, 0, 0",
                                      "2, 0, Start_track",
                                      "2, 0, Title_t, \"Part 2\"",
                                      "2, 0, Program_c, 1, 0",
                                      "3, 0, Start_track",
                                      "3, 0, Title_t, \"Part 3\"",
                                      "3, 0, Program_c, 2, 0",
                                  }));
    }
}

}  // namespace
