#include "tools/notation.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kSndHeaderBytes = 8;
constexpr int kRecordBytes = 5;
constexpr int kTrailerBytes = 2;
constexpr long kOffsetLimit = 32768;
constexpr unsigned kInitialLength = 32;

// Parses a whole word as a number within 1..max.
bool parse_count(std::string_view word, unsigned long max, unsigned long& value) {
    const char* end = word.data() + word.size();
    const auto [stop, error] = std::from_chars(word.data(), end, value);
    return error == std::errc() && stop == end && value >= 1 && value <= max;
}

struct Parser {
    Tune tune;
    std::array<bool, kPartCount> seen{};
    int part = -1;
    unsigned length = kInitialLength;
    unsigned long bar_ticks = 0;
    unsigned long ticks_since_bar_line = 0;
    bool after_bar_line = false;
    int line = 1;

    [[noreturn]] void fail(const std::string& message) const { throw NotationError(line, message); }

    void start_part(std::string_view number) {
        unsigned long n = 0;
        if (!parse_count(number, kPartCount, n)) {
            fail("part must be 1, 2 or 3, not '" + std::string(number) + "'");
        }
        if (seen[n - 1]) {
            fail("part " + std::to_string(n) + " is given twice");
        }
        seen[n - 1] = true;
        part = int(n - 1);
        ticks_since_bar_line = 0;
        after_bar_line = false;
    }

    unsigned long count_after(std::string_view keyword, std::string_view number,
                              unsigned long max) const {
        unsigned long value = 0;
        if (!parse_count(number, max, value)) {
            fail(std::string(keyword) + " needs a number from 1 to " + std::to_string(max) +
                 ", not '" + std::string(number) + "'");
        }
        return value;
    }

    void bar_line() {
        if (part < 0) {
            fail("bar line before any 'part'");
        }
        if (after_bar_line && bar_ticks != 0 && ticks_since_bar_line != bar_ticks) {
            fail("bar holds " + std::to_string(ticks_since_bar_line) + " ticks, not " +
                 std::to_string(bar_ticks));
        }
        after_bar_line = true;
        ticks_since_bar_line = 0;
    }

    void note(std::string_view word) {
        if (part < 0) {
            fail("note '" + std::string(word) + "' before any 'part'");
        }
        std::string_view name = word;
        unsigned long ticks = length;
        if (const size_t colon = word.find(':'); colon != std::string_view::npos) {
            name = word.substr(0, colon);
            ticks = count_after("a note length", word.substr(colon + 1), 0xFFFF);
        }
        TuneNote result{uint16_t(ticks), true, 0};
        if (name != "r") {
            const int number = pitch_number(name);
            if (number < 0) {
                fail("'" + std::string(name) + "' is not a pitch (like C4, F#3, Bb4) or r");
            }
            const unsigned divisor = closest_divisor(pitch_hz(number));
            if (divisor < kLowestDivisor || divisor > kHighestDivisor) {
                fail(std::string(name) + " is out of range: its divisor would be " +
                     std::to_string(divisor) + ", outside 16..1023 (G2 to G8)");
            }
            result = TuneNote{uint16_t(ticks), false, uint16_t(divisor)};
        }
        tune.parts[size_t(part)].push_back(result);
        ticks_since_bar_line += ticks;
    }

    // Handles one word; keyword words take the next word as their number.
    void word(std::string_view word, std::string_view next, bool& consumed_next) {
        consumed_next = false;
        if (word == "part" || word == "len" || word == "bar") {
            if (next.empty()) {
                fail(std::string(word) + " needs a number after it on the same line");
            }
            consumed_next = true;
            if (word == "part") {
                start_part(next);
            } else if (word == "len") {
                length = unsigned(count_after("len", next, 0xFFFF));
            } else {
                bar_ticks = next == "0" ? 0 : count_after("bar", next, 0xFFFFFFF);
            }
        } else if (word == "|") {
            bar_line();
        } else {
            note(word);
        }
    }

    void parse_line(std::string_view text) {
        std::vector<std::string_view> words;
        size_t at = 0;
        while (at < text.size()) {
            const size_t start = text.find_first_not_of(" \t\r", at);
            if (start == std::string_view::npos) {
                break;
            }
            const size_t stop = std::min(text.find_first_of(" \t\r", start), text.size());
            const std::string_view w = text.substr(start, stop - start);
            if (w.front() == '#') {
                break;
            }
            words.push_back(w);
            at = stop;
        }
        for (size_t i = 0; i < words.size(); ++i) {
            bool consumed_next = false;
            word(words[i], i + 1 < words.size() ? words[i + 1] : std::string_view(),
                 consumed_next);
            i += consumed_next ? 1 : 0;
        }
    }

    void finish() {
        for (int n = 0; n < kPartCount; ++n) {
            if (!seen[size_t(n)]) {
                throw NotationError(0, "part " + std::to_string(n + 1) + " is missing");
            }
            if (tune.parts[size_t(n)].empty()) {
                throw NotationError(0, "part " + std::to_string(n + 1) + " has no notes");
            }
        }
    }
};

}  // namespace

int pitch_number(std::string_view name) {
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
    return 12 * (octave - '0' + 1) + semitone;
}

double pitch_hz(int number) { return 440.0 * std::pow(2.0, (number - 69) / 12.0); }

int player_hz(unsigned divisor) { return kPlayerHzNumerator / int(divisor); }

unsigned closest_divisor(double hz) {
    // The player's frequency falls with the divisor, so the best one lies near 99320 / hz.
    const double middle = kPlayerHzNumerator / hz;
    const unsigned low = std::max(1u, unsigned(middle / 2));
    const unsigned high = unsigned(middle * 2) + 2;
    unsigned best = low;
    for (unsigned d = low; d <= high; ++d) {
        const double miss = std::abs(player_hz(d) - hz);
        const double best_miss = std::abs(player_hz(best) - hz);
        const bool closer_real = std::abs(double(kPlayerHzNumerator) / d - hz) <
                                 std::abs(double(kPlayerHzNumerator) / best - hz);
        if (miss < best_miss || (miss == best_miss && closer_real)) {
            best = d;
        }
    }
    return best;
}

Tune parse_tune(std::string_view text) {
    Parser parser;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t stop = std::min(text.find('\n', at), text.size());
        parser.parse_line(text.substr(at, stop - at));
        at = stop + 1;
        ++parser.line;
    }
    parser.finish();
    return parser.tune;
}

unsigned long part_ticks(const std::vector<TuneNote>& part) {
    unsigned long total = 0;
    for (const TuneNote& note : part) {
        total += note.ticks;
    }
    return total;
}

std::vector<uint8_t> encode_snd(const Tune& tune) {
    long offsets[kPartCount + 1];
    offsets[0] = kSndHeaderBytes;
    for (int n = 0; n < kPartCount; ++n) {
        offsets[n + 1] = offsets[n] + long(tune.parts[size_t(n)].size()) * kRecordBytes +
                         kTrailerBytes;
    }
    if (offsets[kPartCount] >= kOffsetLimit) {
        throw NotationError(0, "tune too long: it would end at byte " +
                                   std::to_string(offsets[kPartCount]) +
                                   ", and offsets must stay below 32768");
    }
    std::vector<uint8_t> snd;
    auto put16 = [&](long value) {
        snd.push_back(uint8_t(value & 0xFF));
        snd.push_back(uint8_t(value >> 8 & 0xFF));
    };
    for (long offset : offsets) {
        put16(offset);
    }
    for (const auto& part : tune.parts) {
        for (const TuneNote& note : part) {
            put16(note.ticks);
            snd.push_back(uint8_t(note.divisor >> 4));    // noteHi: 0 marks a rest
            snd.push_back(uint8_t(note.divisor & 0x0F));  // noteLo
            snd.push_back(0);                             // maxNoteLo, unused
        }
        put16(0);  // trailer
    }
    return snd;
}
