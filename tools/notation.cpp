#include "tools/notation.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

constexpr long kOffsetLimit = 32768;
constexpr unsigned kInitialLength = 32;
constexpr unsigned kInitialQuarter = 32;
constexpr unsigned long kLongestNote = 0xFFFF;
constexpr unsigned long kLongestQuarter = kLongestNote / 4;  // so that a whole note fits

constexpr const char* kLengthForms = "ticks from 1 to 65535, or w h q e s with up to two dots";

// Parses a whole word as a number within 1..max.
bool parse_count(std::string_view word, unsigned long max, unsigned long& value) {
    const char* end = word.data() + word.size();
    const auto [stop, error] = std::from_chars(word.data(), end, value);
    return error == std::errc() && stop == end && value >= 1 && value <= max;
}

bool starts_with_digit(std::string_view word) {
    return !word.empty() && word.front() >= '0' && word.front() <= '9';
}

// Sixteenths in a named length (w h q e s), or 0.
unsigned sixteenths_of(char name) {
    switch (name) {
    case 'w':
        return 16;
    case 'h':
        return 8;
    case 'q':
        return 4;
    case 'e':
        return 2;
    case 's':
        return 1;
    default:
        return 0;
    }
}

// One note as written: its pitch (or rest) and its length in ticks.
struct WrittenNote {
    std::string name;
    TuneNote note;
};

struct Parser {
    Tune tune;
    std::array<bool, kPartCount> seen{};
    int part = -1;
    unsigned length = kInitialLength;
    unsigned quarter = kInitialQuarter;
    unsigned long bar_ticks = 0;
    unsigned long ticks_since_bar_line = 0;
    bool after_bar_line = false;
    int line = 1;

    // A word ending in '~': the next note joins the last one.
    std::optional<std::string> tie_from;  // the name of the note tied from
    int tie_line = 0;

    // The repeated passage being read, if any.
    struct Repeat {
        int line = 0;
        size_t start = 0;                    // index of its first note in the part
        std::optional<size_t> first_ending;  // index where [1 began
        unsigned long bar_count_at_first_ending = 0;
        bool after_bar_line_at_first_ending = false;
    };
    std::optional<Repeat> repeat;
    // After the :| that closed a first ending, until [2.
    std::optional<int> second_ending_due_since;

    [[noreturn]] void fail(const std::string& message) const { throw NotationError(line, message); }

    std::vector<TuneNote>& notes() { return tune.parts[size_t(part)]; }

    // Faults that the end of a part (or of the tune) reveals.
    void close_part() {
        if (part < 0) {
            return;
        }
        const std::string which = "part " + std::to_string(part + 1);
        if (tie_from) {
            throw NotationError(tie_line, "'~' after " + *tie_from + " ties to nothing: " + which +
                                              " ends first");
        }
        if (repeat) {
            throw NotationError(repeat->line,
                                "'|:' has no ':|' to end its passage before " + which + " ends");
        }
        if (second_ending_due_since) {
            throw NotationError(*second_ending_due_since,
                                "':|' ends a first ending, so '[2' must follow it");
        }
    }

    void start_part(std::string_view number) {
        unsigned long n = 0;
        if (!parse_count(number, kPartCount, n)) {
            fail("part must be 1, 2 or 3, not '" + std::string(number) + "'");
        }
        if (seen[n - 1]) {
            fail("part " + std::to_string(n) + " is given twice");
        }
        close_part();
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

    // A length in ticks: a number, or a name with up to two dots reckoned from `quarter`.
    unsigned length_of(std::string_view what, std::string_view word) const {
        if (starts_with_digit(word)) {
            return unsigned(count_after(what, word, kLongestNote));
        }
        const unsigned sixteenths = word.empty() ? 0 : sixteenths_of(word.front());
        const std::string_view dots = word.empty() ? word : word.substr(1);
        if (sixteenths == 0 || dots.size() > 2 || dots.find_first_not_of('.') != dots.npos) {
            fail(std::string(what) + " needs " + kLengthForms + ", not '" + std::string(word) +
                 "'");
        }
        // In 64ths of a quarter's ticks: plain 4/4, one dot 6/4, two dots 7/4 of the base.
        static constexpr unsigned kDottedQuarters[] = {4, 6, 7};
        const unsigned long sixty_fourths = quarter * sixteenths * kDottedQuarters[dots.size()];
        if (sixty_fourths % 16 != 0) {
            char ticks[32];
            std::snprintf(ticks, sizeof ticks, "%g", double(sixty_fourths) / 16);
            fail("'" + std::string(word) + "' is " + ticks + " ticks at quarter " +
                 std::to_string(quarter) + ": lengths must be whole ticks");
        }
        if (sixty_fourths / 16 > kLongestNote) {
            fail("'" + std::string(word) + "' is " + std::to_string(sixty_fourths / 16) +
                 " ticks at quarter " + std::to_string(quarter) + ", longer than 65535");
        }
        return unsigned(sixty_fourths / 16);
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

    // A pitch name or r, with its divisor.
    TuneNote pitch_of(std::string_view name, unsigned ticks) const {
        if (name == "r") {
            return TuneNote{uint16_t(ticks), true, 0};
        }
        const int number = pitch_number(name);
        if (number < 0) {
            fail("'" + std::string(name) + "' is not a pitch (like C4, F#3, Bb4) or r");
        }
        const unsigned divisor = closest_divisor(pitch_hz(number));
        if (divisor < kLowestDivisor || divisor > kHighestDivisor) {
            fail(std::string(name) + " is out of range: its divisor would be " +
                 std::to_string(divisor) + ", outside 16..1023 (G2 to G8)");
        }
        return TuneNote{uint16_t(ticks), false, uint16_t(divisor)};
    }

    // One note of a word: "A4", "A4:q.", "r:8"; after a '~' also a length alone ("e"),
    // which repeats the pitch before it.
    WrittenNote written_note(std::string_view piece, const std::string* tied_name) const {
        std::string_view name = piece;
        unsigned ticks = length;
        if (const size_t colon = piece.find(':'); colon != std::string_view::npos) {
            name = piece.substr(0, colon);
            ticks = length_of("a note length", piece.substr(colon + 1));
        } else if (tied_name != nullptr && name != "r" && pitch_number(name) < 0) {
            return WrittenNote{*tied_name, pitch_of(*tied_name, length_of("a tied length", piece))};
        }
        if (name.empty()) {
            fail("'" + std::string(piece) + "' has no pitch before its ':'");
        }
        return WrittenNote{std::string(name), pitch_of(name, ticks)};
    }

    // Adds a note, or lengthens the last one when it is tied to it.
    void add(const WrittenNote& written, const std::string* tied_name) {
        if (tied_name == nullptr) {
            notes().push_back(written.note);
        } else {
            TuneNote& last = notes().back();
            if (last.rest != written.note.rest || last.divisor != written.note.divisor) {
                fail("tie joins " + *tied_name + " to " + written.name +
                     ": tied notes must have the same pitch");
            }
            const unsigned long ticks = last.ticks + written.note.ticks;
            if (ticks > kLongestNote) {
                fail("tied " + written.name + " lasts " + std::to_string(ticks) +
                     " ticks, longer than 65535");
            }
            last.ticks = uint16_t(ticks);
        }
        ticks_since_bar_line += written.note.ticks;
    }

    void note(std::string_view word) {
        if (part < 0) {
            fail("note '" + std::string(word) + "' before any 'part'");
        }
        std::optional<std::string> tied = tie_from;
        tie_from.reset();
        size_t at = 0;
        while (true) {
            const size_t tilde = word.find('~', at);
            const std::string_view piece = word.substr(at, tilde - at);
            if (piece.empty()) {
                fail("'" + std::string(word) + "' has a '~' with no note before it");
            }
            const WrittenNote written = written_note(piece, tied ? &*tied : nullptr);
            add(written, tied ? &*tied : nullptr);
            if (tilde == std::string_view::npos) {
                return;
            }
            tied = written.name;
            at = tilde + 1;
            if (at == word.size()) {  // ends in '~': ties to the next note word
                tie_from = written.name;
                tie_line = line;
                return;
            }
        }
    }

    void check_no_tie(std::string_view mark) const {
        if (tie_from) {
            fail("'~' after " + *tie_from + " reaches across '" + std::string(mark) +
                 "': a tie must stay on one side of a repeat mark");
        }
    }

    void repeat_mark(std::string_view mark) {
        if (part < 0) {
            fail("'" + std::string(mark) + "' before any 'part'");
        }
        check_no_tie(mark);
        if (mark == "|:") {
            if (repeat) {
                fail("'|:' inside the passage that began on line " + std::to_string(repeat->line) +
                     ": repeats do not nest");
            }
            repeat = Repeat{line, notes().size(), std::nullopt, 0, false};
        } else if (mark == "[1") {
            if (!repeat || repeat->first_ending) {
                fail(repeat ? "a second '[1' in one repeated passage"
                            : "'[1' outside a repeated passage: it needs a '|:' before it");
            }
            repeat->first_ending = notes().size();
            repeat->bar_count_at_first_ending = ticks_since_bar_line;
            repeat->after_bar_line_at_first_ending = after_bar_line;
        } else if (mark == ":|") {
            end_repeat();
        } else if (!second_ending_due_since) {  // [2
            fail("'[2' only follows the ':|' that ends a first ending");
        } else {
            second_ending_due_since.reset();
        }
    }

    void end_repeat() {
        if (!repeat) {
            fail("':|' without a '|:' before it in this part");
        }
        std::vector<TuneNote>& part_notes = notes();
        const size_t stop = repeat->first_ending.value_or(part_notes.size());
        if (stop == repeat->start) {
            fail("the repeated passage from line " + std::to_string(repeat->line) +
                 " has no notes");
        }
        part_notes.insert(part_notes.end(), part_notes.begin() + long(repeat->start),
                          part_notes.begin() + long(stop));
        if (repeat->first_ending) {
            second_ending_due_since = line;
            ticks_since_bar_line = repeat->bar_count_at_first_ending;
            after_bar_line = repeat->after_bar_line_at_first_ending;
        }
        repeat.reset();
    }

    // Handles one word; keyword words take the next word as their argument.
    void word(std::string_view word, std::string_view next, bool& consumed_next) {
        consumed_next = false;
        // (a new part reports the missing [2 itself, at the line of the :|)
        if (second_ending_due_since && word != "[2" && word != "part") {
            fail("'[2' must follow the ':|' that ends a first ending, not '" + std::string(word) +
                 "'");
        }
        if (word == "part" || word == "len" || word == "bar" || word == "quarter") {
            if (next.empty()) {
                fail(std::string(word) + " needs a " + (word == "len" ? "length" : "number") +
                     " after it on the same line");
            }
            consumed_next = true;
            if (word == "part") {
                start_part(next);
            } else if (word == "len") {
                length = length_of("len", next);
            } else if (word == "quarter") {
                quarter = unsigned(count_after("quarter", next, kLongestQuarter));
            } else {
                bar_ticks = next == "0" ? 0 : count_after("bar", next, 0xFFFFFFF);
            }
        } else if (word == "|") {
            bar_line();
        } else if (word == "|:" || word == ":|" || word == "[1" || word == "[2") {
            repeat_mark(word);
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
            word(words[i], i + 1 < words.size() ? words[i + 1] : std::string_view(), consumed_next);
            i += consumed_next ? 1 : 0;
        }
    }

    void finish() {
        close_part();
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

int player_hz(unsigned divisor) {
    return kPlayerHzNumerator / int(divisor);
}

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
    std::array<std::vector<uint8_t>, kPartCount> parts;
    for (size_t n = 0; n < parts.size(); ++n) {
        for (const TuneNote& note : tune.parts[n]) {
            // A rest's divisor is 0, which leaves noteHi 0.
            const auto record = encodeNote(noteWithDivisor(note.ticks, note.divisor));
            parts[n].insert(parts[n].end(), record.begin(), record.end());
        }
        // Read by the player as one more record, which then is a rest of one pass.
        parts[n].insert(parts[n].end(), kSndTrailerBytes, 0);
    }
    std::vector<uint8_t> snd = tuneOfParts(parts);
    // The file's size is its end offset.
    if (long(snd.size()) >= kOffsetLimit) {
        throw NotationError(0, "tune too long: it would end at byte " + std::to_string(snd.size()) +
                                   ", and offsets must stay below 32768");
    }
    return snd;
}
