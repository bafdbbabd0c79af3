/*
 * Converts between note names, key numbers and frequencies by arithmetic on twelve semitones to
 * the octave, with name octaves counted from C.
 */
#include "pitch/pitch_names.h"

#include <cmath>

namespace {

constexpr int kA4Number = 69;
constexpr double kA4Hz = 440.0;
constexpr int kLowestNamed = 12;    // C0
constexpr int kHighestNamed = 131;  // B9

}  // namespace

int pitchNumber(std::string_view name) {
    static constexpr int kLetterSemitones[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (name.size() < 2 || name.size() > 3 || name[0] < 'A' || name[0] > 'G') {
        return -1;
    }
    int semitone = kLetterSemitones[name[0] - 'A'];
    if (name.size() == 3) {
        if (name[1] == '#') {
            ++semitone;
        } else if (name[1] == 'b') {
            --semitone;
        } else {
            return -1;
        }
    }
    const char octave = name.back();
    if (octave < '0' || octave > '9') {
        return -1;
    }
    // The octave digit belongs to the letter, not to the sounding pitch: Cb4 is 60 - 1 = 59, and
    // B#3 is 48 + 12 = 60.
    return 12 * (octave - '0' + 1) + semitone;
}

std::string pitchName(int number) {
    static constexpr const char* kSemitoneNames[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                                     "F#", "G",  "G#", "A",  "A#", "B"};
    if (number < kLowestNamed || number > kHighestNamed) {
        return "?";
    }
    return kSemitoneNames[number % 12] + std::to_string(number / 12 - 1);
}

double pitchHz(int number) {
    return kA4Hz * std::pow(2.0, (number - kA4Number) / 12.0);
}

int nearestPitchNumber(double hz) {
    // Written as a negated test so that NaN also gives -1.
    if (!(hz > 0.0)) {
        return -1;
    }
    // For 452 Hz the distance from A4 is about 0.47 semitones, and floor(0.97) = 0 keeps 69.
    return kA4Number + int(std::floor(12.0 * std::log2(hz / kA4Hz) + 0.5));
}
