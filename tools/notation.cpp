/*
 * Turns a tune written as text into notes for three parts, and a finished tune into the bytes of
 * an SND file. parseTune feeds lines to a Parser, whose word() hands each word to its handler. The
 * handlers share the open part, the lengths, the bar count and any pending tie, repeat or unused
 * bits, so the order of words matters. A handler throws at a bad word; parseLine notes the fault
 * and reads on, and parseTune throws the faults together at the end. encodeSnd works from the Tune
 * alone and checks its size before laying it out.
 */
#include "tools/notation.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// Both limits are the first end position refused: with unsigned offsets a tune may end at byte
// 65535 but not at 65536.
constexpr long kSignedOffsetLimit = kLargestPosition + 1;
constexpr long kUnsignedOffsetLimit = 65536;
// Equal to the starting quarter, so a note without a length is a quarter at first. It is kept in
// ticks: a later 'quarter' or 'tempo' does not change it.
constexpr unsigned kInitialLength = 32;
constexpr unsigned kInitialQuarter = 32;
constexpr unsigned long kLongestNote = 0xFFFF;
// That is 16383, whose whole note is 65532 ticks. A dotted whole at that quarter would be 98298,
// which lengthOf refuses.
constexpr unsigned long kLongestQuarter = kLongestNote / 4;  // so that a whole note fits
// The slowest tempo gives 3333 ticks a quarter; faster than this, a quarter would be one tick.
constexpr unsigned long kFastestTempo = 3333;

// A word as a message quotes it: printable, and at most a short excerpt.
std::string quoted(std::string_view word) {
    constexpr size_t kLongestQuoted = 24;
    std::string text;
    for (size_t i = 0; i < word.size(); ++i) {
        // Tested before each character, so a word of exactly 24 printable characters comes out
        // whole, and an escape begun at 23 may run a little past the limit.
        if (text.size() >= kLongestQuoted) {
            return text + "...";
        }
        // Where char is signed, a byte from 0x80 up would otherwise be negative and print as more
        // hex digits than the buffer holds.
        const auto byte = static_cast<unsigned char>(word[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            text += char(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        }
    }
    return text;
}

// "1 tick", "96 ticks".
std::string ticks(unsigned long count) {
    return std::to_string(count) + (count == 1 ? " tick" : " ticks");
}

constexpr const char* kLengthForms = "ticks from 1 to 65535, or w h q e s with up to two dots";
constexpr const char* kNoteLengthForms = "ticks from 0 to 65535, or w h q e s with up to two dots";
// The divisor's ten bits are split: the upper six lie in noteHi and the lower four in noteLo. The
// two masks below are what is left over in those bytes, the bits 'unused' may set.
constexpr unsigned kDivisorBits = 0x3FF;
constexpr uint8_t kNoteHiUnusedBits = 0xC0;
constexpr uint8_t kNoteLoUnusedBits = 0xF0;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Bytes written as pairs of hex digits ("00ff"); false when word is not that.
bool parseHexBytes(std::string_view word, std::vector<uint8_t>& bytes) {
    // Bytes are appended as they are read, so two 'gap' lines join into one gap, and a word
    // refused halfway leaves its first bytes behind. That does no harm to a tune, as parseTune
    // returns none once a fault is noted.
    if (word.empty() || word.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < word.size(); i += 2) {
        const int high = hexDigit(word[i]);
        const int low = hexDigit(word[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes.push_back(uint8_t(high << 4 | low));
    }
    return true;
}

// "40:f0:7f": noteHi's, noteLo's and the fifth byte's bits that hold no divisor.
bool parseUnusedBits(std::string_view word, UnusedBits& bits) {
    std::vector<uint8_t> bytes;
    // The length is tested first, which keeps the two index reads in range. Eight characters less
    // two colons leave six digits, so bytes[0] to bytes[2] exist below.
    if (word.size() != 8 || word[2] != ':' || word[5] != ':') {
        return false;
    }
    const std::string digits = std::string(word.substr(0, 2)) + std::string(word.substr(3, 2)) +
                               std::string(word.substr(6, 2));
    if (!parseHexBytes(digits, bytes)) {
        return false;
    }
    bits = UnusedBits{bytes[0], bytes[1], bytes[2]};
    return true;
}

// A pitch given by its divisor: "%254".
bool isDivisorPitch(std::string_view name) {
    // Looks only at the first character; pitchOf checks the number. So '%x' is refused as a bad
    // divisor, while a lone '%' is refused as no pitch at all.
    return name.size() > 1 && name.front() == '%';
}

// A word that names what sounds: a pitch, a divisor or a rest.
bool isPitchWord(std::string_view name) {
    // Used after a '~' to tell a new note from a length alone: in 'A4~r' the 'r' is a rest, in
    // 'A4~e' the 'e' is an eighth.
    return name == "r" || isDivisorPitch(name) || pitchNumber(name) >= 0;
}

// Parses a whole word as a number within min..max.
bool parseNumber(std::string_view word, unsigned long min, unsigned long max,
                 unsigned long& value) {
    const char* end = word.data() + word.size();
    const auto [stop, error] = std::from_chars(word.data(), end, value);
    // stop == end refuses trailing characters such as '12x', and from_chars itself refuses a sign,
    // a leading space or a number too large for the type. A number outside min..max has already
    // been stored in value, so callers must heed the result.
    return error == std::errc() && stop == end && value >= min && value <= max;
}

// Parses a whole word as a number within 1..max.
bool parseCount(std::string_view word, unsigned long max, unsigned long& value) {
    return parseNumber(word, 1, max, value);
}

bool startsWithDigit(std::string_view word) {
    return !word.empty() && word.front() >= '0' && word.front() <= '9';
}

// Sixteenths in a named length (w h q e s), or 0.
unsigned sixteenthsOf(char name) {
    // Four make a quarter, which is what lengthOf's arithmetic relies on.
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
    // Kept beside the note for messages, and so that a length alone after a '~' can repeat the
    // pitch.
    std::string name;
    TuneNote note;
};

// The state of one reading of a tune. The default length, the quarter and the bar size run on from
// part to part, since startPart resets only the counting of bars.
struct Parser {
    Tune tune;
    std::array<bool, kPartCount> seen{};
    // Below 0 until the first 'part'. Handlers that need a part test this before they index by it.
    int part = -1;
    unsigned length = kInitialLength;
    unsigned quarter = kInitialQuarter;
    // 0 means that bars are not checked.
    unsigned long bar_ticks = 0;
    unsigned long ticks_since_bar_line = 0;
    bool after_bar_line = false;
    unsigned long bar_lines = 0;  // in this part
    // A new part does not clear it, and need not: the part's first bar line checks nothing and
    // clears it then.
    bool bar_faulty = false;      // a word of this bar was refused
    int line = 1;

    // Stated by `unused`, for the next record.
    std::optional<UnusedBits> pending_unused;
    int pending_unused_line = 0;
    // Tells a stated 'trailer none' from no trailer line at all: finish() accepts a part without
    // notes if its trailer was stated.
    std::array<bool, kPartCount> trailer_stated{};
    std::array<bool, kPartCount> faulty{};  // a word of the part was refused

    // A word ending in '~': the next note joins the last one.
    std::optional<std::string> tie_from;  // the name of the note tied from
    int tie_line = 0;

    // The repeated passage being read, if any.
    struct Repeat {
        int line = 0;
        // An index and not an iterator, because the vector may move its notes as it grows.
        size_t start = 0;                    // index of its first note in the part
        std::optional<size_t> first_ending;  // index where [1 began
        unsigned long bar_count_at_first_ending = 0;
        bool after_bar_line_at_first_ending = false;
    };
    std::optional<Repeat> repeat;
    // After the :| that closed a first ending, until [2.
    std::optional<int> second_ending_due_since;

    // Leaves the handler at once with the current line; parseLine catches it and goes on with the
    // next word. Use report() instead where the handler must still finish its work.
    [[noreturn]] void fail(const std::string& message) const { throw NotationError(line, message); }

    // Every fault found so far; a faulty word is skipped and reading goes on.
    // (a file of nothing but faults keeps only the first ones, whatever its size)
    static constexpr size_t kMostFaultsKept = 1000;
    std::vector<NotationFault> faults;
    // Counts the faults beyond the kept ones, so that the error can still tell how many there
    // were.
    size_t more_faults = 0;
    void report(int at_line, const std::string& message) {
        if (faults.size() < kMostFaultsKept) {
            faults.push_back({at_line, message});
        } else {
            ++more_faults;
        }
    }

    // Words before the first `part` are reported once: the rest would say the same.
    bool reported_before_part = false;
    // Thrown in place of a NotationError to abandon a word without noting another fault; parseLine
    // catches it and does nothing.
    struct AlreadyReported {};
    [[noreturn]] void failBeforePart(const std::string& message) {
        if (reported_before_part) {
            throw AlreadyReported{};
        }
        reported_before_part = true;
        fail(message);
    }

    // Needs an open part: with part still -1 the index would be far out of range.
    std::vector<TuneNote>& notes() { return tune.parts[size_t(part)]; }

    // Faults that the end of a part (or of the tune) reveals.
    void closePart() {
        // Reports instead of throwing, so that one part can show several leftovers, each at the
        // line where it began. Each is then cleared, or it would reach into the next part.
        if (part < 0) {
            return;
        }
        const std::string which = "part " + std::to_string(part + 1);
        if (tie_from) {
            report(tie_line,
                   "'~' after " + *tie_from + " ties to nothing: " + which + " ends first");
            tie_from.reset();
        }
        if (repeat) {
            report(repeat->line, "'|:' has no ':|' to end its passage before " + which + " ends");
            repeat.reset();
        }
        if (second_ending_due_since) {
            report(*second_ending_due_since, "':|' ends a first ending, so '[2' must follow it");
            second_ending_due_since.reset();
        }
        if (pending_unused) {
            report(pending_unused_line, "'unused' has no note after it before " + which + " ends");
            pending_unused.reset();
        }
    }

    void startPart(std::string_view number) {
        unsigned long n = 0;
        // The refusals come before any change, so after a bad number the part that was open stays
        // open.
        if (!parseCount(number, kPartCount, n)) {
            fail("part must be 1, 2 or 3, not '" + quoted(number) + "'");
        }
        if (seen[n - 1]) {
            fail("part " + std::to_string(n) + " is given twice");
        }
        // Must run before part changes, since its messages name the part that is ending.
        closePart();
        seen[n - 1] = true;
        part = int(n - 1);
        ticks_since_bar_line = 0;
        after_bar_line = false;
        bar_lines = 0;
    }

    unsigned long countAfter(std::string_view keyword, std::string_view number,
                             unsigned long max) const {
        unsigned long value = 0;
        if (!parseCount(number, max, value)) {
            fail(std::string(keyword) + " needs a number from 1 to " + std::to_string(max) +
                 ", not '" + quoted(number) + "'");
        }
        return value;
    }

    // A length in ticks: a number, or a name with up to two dots reckoned from `quarter`. A
    // note's own length may be 0 ticks.
    unsigned lengthOf(std::string_view what, std::string_view word, bool zero_allowed) const {
        const char* forms = zero_allowed ? kNoteLengthForms : kLengthForms;
        const std::string refusal =
            std::string(what) + " needs " + forms + ", not '" + quoted(word) + "'";
        // A number is ticks as it stands; only the named lengths depend on the quarter.
        if (startsWithDigit(word)) {
            unsigned long ticks = 0;
            if (!parseNumber(word, zero_allowed ? 0 : 1, kLongestNote, ticks)) {
                fail(refusal);
            }
            return unsigned(ticks);
        }
        // The tests for an empty word matter: front() of an empty view is undefined, and substr(1)
        // of one throws.
        const unsigned sixteenths = word.empty() ? 0 : sixteenthsOf(word.front());
        const std::string_view dots = word.empty() ? word : word.substr(1);
        if (sixteenths == 0 || dots.size() > 2 || dots.find_first_not_of('.') != dots.npos) {
            fail(refusal);
        }
        // In 64ths of a quarter's ticks: plain 4/4, one dot 6/4, two dots 7/4 of the base.
        static constexpr unsigned kDottedQuarters[] = {4, 6, 7};
        // This is sixteen times the length in ticks. At quarter 32, 'e.' gives 32 * 2 * 6 = 384,
        // and 384 / 16 is 24 ticks.
        const unsigned long sixty_fourths = quarter * sixteenths * kDottedQuarters[dots.size()];
        // A fraction is refused, not rounded, as rounding would make bars drift: at quarter 33 an
        // 's' gives 132, or 8.25 ticks.
        if (sixty_fourths % 16 != 0) {
            char ticks[32];
            std::snprintf(ticks, sizeof ticks, "%g", double(sixty_fourths) / 16);
            fail("'" + quoted(word) + "' is " + ticks + " ticks at quarter " +
                 std::to_string(quarter) + ": lengths must be whole ticks");
        }
        if (sixty_fourths / 16 > kLongestNote) {
            fail("'" + quoted(word) + "' is " + std::to_string(sixty_fourths / 16) +
                 " ticks at quarter " + std::to_string(quarter) + ", longer than 65535");
        }
        return unsigned(sixty_fourths / 16);
    }

    void barLine() {
        if (part < 0) {
            failBeforePart("bar line before any 'part'");
        }
        // Bars count from the part's first bar line: what comes before it is a pickup.
        const unsigned long bar_number = bar_lines++;
        // (a bar with a refused word in it would only be reported again)
        if (after_bar_line && bar_ticks != 0 && ticks_since_bar_line != bar_ticks && !bar_faulty) {
            // Reported and not thrown, so that the lines below still start the next bar. A throw
            // would carry the wrong count on into it.
            report(line, "bar " + std::to_string(bar_number) + " holds " +
                             ticks(ticks_since_bar_line) + ", not " + std::to_string(bar_ticks));
        }
        after_bar_line = true;
        ticks_since_bar_line = 0;
        bar_faulty = false;
    }

    // A pitch name, a divisor (%254) or r, with its divisor.
    TuneNote pitchOf(std::string_view name, unsigned ticks) const {
        if (name == "r") {
            return TuneNote{uint16_t(ticks), true, 0};
        }
        if (isDivisorPitch(name)) {
            // The full range passes here, even divisors below 16. Whether such a tone can be told
            // from a rest depends on its unused bits, which checkRecord sees later.
            unsigned long divisor = 0;
            if (!parseNumber(name.substr(1), 0, kDivisorBits, divisor)) {
                fail("'" + quoted(name) + "' needs a divisor from 0 to 1023 after its '%'");
            }
            return TuneNote{uint16_t(ticks), false, uint16_t(divisor)};
        }
        const int number = pitchNumber(name);
        if (number < 0) {
            // Tries the word again with only its first letter made a capital, so 'c4' gets the
            // hint 'C4'. The callers never pass an empty name, so capital[0] exists.
            std::string capital(name);
            capital[0] = char(std::toupper(static_cast<unsigned char>(capital[0])));
            const bool lower_case = capital != name && pitchNumber(capital) >= 0;
            fail("'" + quoted(name) + "' is not a pitch (like C4, F#3, Bb4) or r" +
                 (lower_case ? ": pitch letters are capitals, as in '" + capital + "'" : ""));
        }
        const unsigned divisor = closestDivisor(pitchHz(number));
        // Named pitches are held to these bounds; a divisor outside them but within ten bits can
        // still be written with '%'.
        if (divisor < kLowestDivisor || divisor > kHighestDivisor) {
            fail(std::string(name) + " is out of range: its divisor would be " +
                 std::to_string(divisor) + ", outside 16..1023 (G2 to G8)");
        }
        return TuneNote{uint16_t(ticks), false, uint16_t(divisor)};
    }

    // One note of a word: "A4", "A4:q.", "r:8"; after a '~' also a length alone ("e"),
    // which repeats the pitch before it.
    WrittenNote writtenNote(std::string_view piece, const std::string* tied_name) const {
        std::string_view name = piece;
        unsigned ticks = length;
        // The colon is looked for first, so a piece with one is a full note even after a '~'. Its
        // length may be 0, unlike a tied length alone.
        if (const size_t colon = piece.find(':'); colon != std::string_view::npos) {
            name = piece.substr(0, colon);
            ticks = lengthOf("a note length", piece.substr(colon + 1), true);
        } else if (tied_name != nullptr && !isPitchWord(name)) {
            return WrittenNote{*tied_name,
                               pitchOf(*tied_name, lengthOf("a tied length", piece, false))};
        }
        if (name.empty()) {
            fail("'" + quoted(piece) + "' has no pitch before its ':'");
        }
        return WrittenNote{std::string(name), pitchOf(name, ticks)};
    }

    // Adds a note, or lengthens the last one when it is tied to it.
    void add(const WrittenNote& written, const std::string* tied_name) {
        // A tied note makes no record of its own, so there would be nothing to put the bits in.
        if (tied_name != nullptr && pending_unused) {
            fail("'unused' before a tied " + written.name +
                 ": write it before the note the tie starts from");
        }
        if (tied_name == nullptr) {
            TuneNote note = written.note;
            if (pending_unused) {
                note.unused = *pending_unused;
                // Cleared before the check, so that a refused note uses up its bits and they do
                // not fall to the note after it.
                pending_unused.reset();
            }
            checkRecord(written.name, note);
            notes().push_back(note);
        } else {
            // There is a last note here, and it is the one tied from: a tie is set only after its
            // note was added, and closePart drops it when the part ends.
            TuneNote& last = notes().back();
            // Compares what sounds and not the names, so two spellings with one divisor may be
            // tied, and so may two rests.
            if (last.rest != written.note.rest || last.divisor != written.note.divisor) {
                fail("tie joins " + *tied_name + " to " + written.name +
                     ": tied notes must have the same pitch");
            }
            // Summed in a wider type than the note's 16 bits, so that a sum past 65535 is seen and
            // does not wrap.
            const unsigned long ticks = last.ticks + written.note.ticks;
            if (ticks > kLongestNote) {
                fail("tied " + written.name + " lasts " + std::to_string(ticks) +
                     " ticks, longer than 65535");
            }
            last.ticks = uint16_t(ticks);
        }
        // Counts only the ticks written here, so a tie over a bar line gives each bar its share:
        // at quarter 32, 'A4:24~ | e' puts 24 ticks in the first bar and 16 in the next, in one
        // note of 40.
        ticks_since_bar_line += written.note.ticks;
    }

    // A tone's noteHi must not be 0, or it would be read as a rest; a rest's noteHi is 0.
    void checkRecord(const std::string& name, const TuneNote& note) const {
        if (note.rest) {
            if (note.unused.high != 0) {
                fail("'unused' before a rest sets noteHi, but a rest's noteHi is 00: only its "
                     "noteLo and fifth byte may be set");
            }
            return;
        }
        // encodeSnd ORs these bits into the record, so a bit outside the masks would change the
        // divisor and with it the pitch.
        if ((note.unused.high & ~kNoteHiUnusedBits) != 0 ||
            (note.unused.low & ~kNoteLoUnusedBits) != 0) {
            fail("'unused' before " + name +
                 " may set only bits 6-7 of noteHi (00 40 80 c0) and bits 4-7 of noteLo");
        }
        // Below 16 the divisor's upper six bits are all 0, which leaves noteHi 0 unless an unused
        // bit is set. Divisor 15 with 40 gives noteHi 0x40, a tone.
        if (note.divisor < kLowestDivisor && note.unused.high == 0) {
            fail(name + " would be read as a rest: a divisor below 16 needs bit 6 or 7 of noteHi, "
                        "as 'unused 40:00:00' gives");
        }
    }

    // Takes the word apart at each '~' and adds the pieces in turn. At quarter 32 'A4:q~e' first
    // adds 32 ticks and then lengthens that note by 16, giving one note of 48.
    void note(std::string_view word) {
        if (part < 0) {
            failBeforePart("note '" + quoted(word) +
                           "' before any 'part': notes follow a line 'part 1', 2 or 3");
        }
        std::optional<std::string> tied = tie_from;
        // Cleared before anything can fail, so a refused word does not hand its tie on to the next
        // one.
        tie_from.reset();
        size_t at = 0;
        while (true) {
            const size_t tilde = word.find('~', at);
            // Without a further '~' the count is huge, and substr cuts it to the rest of the word.
            const std::string_view piece = word.substr(at, tilde - at);
            if (piece.empty()) {
                // Covers a '~' at the start of a word and two in a row.
                fail("'" + quoted(word) + "' has a '~' with no note before it");
            }
            const WrittenNote written = writtenNote(piece, tied ? &*tied : nullptr);
            add(written, tied ? &*tied : nullptr);
            if (tilde == std::string_view::npos) {
                return;
            }
            // For a length alone this is the name it repeated, so in 'A4~e~s' the 's' is an A4
            // too.
            tied = written.name;
            at = tilde + 1;
            if (at == word.size()) {  // ends in '~': ties to the next note word
                tie_from = written.name;
                tie_line = line;
                return;
            }
        }
    }

    void checkNoTie(std::string_view mark) const {
        // A tie lengthens the last note, which would lie on the other side of the mark, in or out
        // of the passage.
        if (tie_from) {
            fail("'~' after " + *tie_from + " reaches across '" + quoted(mark) +
                 "': a tie must stay on one side of a repeat mark");
        }
    }

    void repeatMark(std::string_view mark) {
        if (part < 0) {
            failBeforePart("'" + quoted(mark) + "' before any 'part'");
        }
        checkNoTie(mark);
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
            // The place in the bar is kept along with the note index, because the second ending
            // starts from the same point as the first.
            repeat->first_ending = notes().size();
            repeat->bar_count_at_first_ending = ticks_since_bar_line;
            repeat->after_bar_line_at_first_ending = after_bar_line;
        } else if (mark == ":|") {
            endRepeat();
        } else if (!second_ending_due_since) {  // [2
            fail("'[2' only follows the ':|' that ends a first ending");
        } else {
            second_ending_due_since.reset();
        }
    }

    void endRepeat() {
        if (!repeat) {
            fail("':|' without a '|:' before it in this part");
        }
        std::vector<TuneNote>& part_notes = notes();
        // The passage runs to its last note, or with a first ending only to where '[1' stood. For
        // A B [1 C, start is 0 and stop is 2.
        const size_t stop = repeat->first_ending.value_or(part_notes.size());
        // Also true when '[1' comes straight after '|:', though the first ending itself has notes.
        if (stop == repeat->start) {
            fail("the repeated passage from line " + std::to_string(repeat->line) +
                 " has no notes");
        }
        part_notes.insert(part_notes.end(), part_notes.begin() + long(repeat->start),
                          part_notes.begin() + long(stop));
        if (repeat->first_ending) {
            second_ending_due_since = line;
            // If '[1' came 64 ticks into a bar, the second ending counts on from 64 and not from
            // the end of the first ending.
            ticks_since_bar_line = repeat->bar_count_at_first_ending;
            after_bar_line = repeat->after_bar_line_at_first_ending;
        }
        repeat.reset();
    }

    // A quarter of the nearest whole number of ticks to 60000 ms / bpm.
    void setTempo(std::string_view next) {
        const unsigned long bpm = countAfter("tempo", next, kFastestTempo);
        const double ticks = 60000.0 / (double(bpm) * kPlayerTickLength_ms);
        // With ticks of 18 ms, 120 bpm gives 60000 / 2160 = 27.8, so a quarter of 28. The tempo
        // played is therefore near the one asked for, and tempos keeps both figures.
        quarter = std::max(1u, unsigned(std::lround(ticks)));
        tune.tempos.push_back({line, unsigned(bpm), quarter});
    }

    static bool isLayoutDirective(std::string_view word) {
        return word == "unused" || word == "trailer" || word == "gap" || word == "tail" ||
               word == "offsets";
    }

    void layoutDirective(std::string_view word, std::string_view next) {
        const std::string argument(next);
        // The gap, the tail and the offsets belong to the whole tune and may come before the first
        // 'part'; 'unused' and 'trailer' need an open one.
        if (word == "gap" || word == "tail") {
            if (!parseHexBytes(next, word == "gap" ? tune.gap : tune.tail)) {
                fail(std::string(word) + " needs bytes in hex, two digits each, not '" +
                     quoted(argument) + "'");
            }
        } else if (word == "offsets") {
            if (next != "unsigned") {
                fail("offsets takes only 'unsigned', not '" + quoted(argument) + "'");
            }
            tune.unsigned_offsets = true;
        } else if (part < 0) {
            failBeforePart("'" + quoted(word) + "' before any 'part'");
        } else if (word == "unused") {
            UnusedBits bits;
            if (!parseUnusedBits(next, bits)) {
                fail("unused needs three hex bytes as noteHi:noteLo:fifth (like 40:f0:7f), not '" +
                     argument + "'");
            }
            // A second 'unused' before the same note replaces the first.
            pending_unused = bits;
            pending_unused_line = line;
        } else {
            trailer(next);
        }
    }

    void trailer(std::string_view next) {
        if (trailer_stated[size_t(part)]) {
            fail("part " + std::to_string(part + 1) + " states its trailer twice");
        }
        std::vector<uint8_t> bytes;
        // 'none' is tested first and leaves bytes empty, which then replaces the default trailer.
        if (next != "none" &&
            (!parseHexBytes(next, bytes) || bytes.size() > size_t(kLongestTrailerBytes))) {
            fail("trailer needs 'none' or 1 to 5 bytes in hex (like 0000), not '" + quoted(next) +
                 "'");
        }
        tune.trailers[size_t(part)] = bytes;
        trailer_stated[size_t(part)] = true;
    }

    // Handles one word; keyword words take the next word as their argument.
    void word(std::string_view word, std::string_view next, bool& consumed_next) {
        consumed_next = false;
        // (a new part reports the missing [2 itself, at the line of the :|)
        if (second_ending_due_since && word != "[2" && word != "part") {
            fail("'[2' must follow the ':|' that ends a first ending, not '" + quoted(word) + "'");
        }
        if (word == "part" || word == "len" || word == "bar" || word == "quarter" ||
            word == "tempo") {
            if (next.empty()) {
                fail(std::string(word) + " needs a " + (word == "len" ? "length" : "number") +
                     " after it on the same line");
            }
            // Set before the handler runs: if it throws, parseLine still skips the argument and
            // does not read it as a note.
            consumed_next = true;
            if (word == "part") {
                startPart(next);
            } else if (word == "len") {
                length = lengthOf("len", next, false);
            } else if (word == "quarter") {
                quarter = unsigned(countAfter("quarter", next, kLongestQuarter));
            } else if (word == "tempo") {
                setTempo(next);
            } else {
                // countAfter starts at 1, so the 0 that turns the check off is taken here.
                bar_ticks = next == "0" ? 0 : countAfter("bar", next, 0xFFFFFFF);
            }
        } else if (isLayoutDirective(word)) {
            if (next.empty()) {
                fail(std::string(word) + " needs a word after it on the same line");
            }
            consumed_next = true;
            layoutDirective(word, next);
        } else if (word == "|") {
            barLine();
        } else if (word == "|:" || word == ":|" || word == "[1" || word == "[2") {
            repeatMark(word);
        } else {
            // Whatever is no keyword or mark counts as a note, so a misspelt keyword is refused as
            // a bad pitch.
            note(word);
        }
    }

    void parseLine(std::string_view text) {
        std::vector<std::string_view> words;
        size_t at = 0;
        while (at < text.size()) {
            // The carriage return counts as a space, so lines ending in CR LF read like the
            // others.
            const size_t start = text.find_first_not_of(" \t\r", at);
            if (start == std::string_view::npos) {
                break;
            }
            const size_t stop = std::min(text.find_first_of(" \t\r", start), text.size());
            const std::string_view w = text.substr(start, stop - start);
            // A comment starts only where a word does: the '#' in 'F#3' is part of the pitch.
            if (w.front() == '#') {
                break;
            }
            words.push_back(w);
            at = stop;
        }
        for (size_t i = 0; i < words.size(); ++i) {
            bool consumed_next = false;
            try {
                word(words[i], i + 1 < words.size() ? words[i + 1] : std::string_view(),
                     consumed_next);
            } catch (const NotationError& error) {
                report(error.line, error.what());
                if (part >= 0) {
                    // Keeps finish() from also saying that the part has no notes, and barLine from
                    // faulting the length of this bar.
                    faulty[size_t(part)] = true;
                    bar_faulty = true;
                }
            } catch (const AlreadyReported&) {
            }
            i += consumed_next ? 1 : 0;
        }
    }

    void finish() {
        closePart();
        for (int n = 0; n < kPartCount; ++n) {
            if (!seen[size_t(n)]) {
                report(0, "part " + std::to_string(n + 1) + " is missing");
            } else if (tune.parts[size_t(n)].empty() && !trailer_stated[size_t(n)] &&
                       !faulty[size_t(n)]) {
                // (a part whose notes were all faulty has been reported already)
                report(0, "part " + std::to_string(n + 1) + " has no notes");
            }
        }
    }
};

}  // namespace

int playerHz(unsigned divisor) {
    // Whole-number division drops the fraction: 99320 / 254 is 391.02 and gives 391. The divisor
    // must not be 0.
    return kPlayerHzNumerator / int(divisor);
}

unsigned closestDivisor(double hz) {
    // The player's frequency falls with the divisor, so the best one lies near 99320 / hz.
    const double middle = kPlayerHzNumerator / hz;
    // Searches from half to twice the estimate, and never from 0, by which playerHz would divide.
    // hz must be above 0.
    const unsigned low = std::max(1u, unsigned(middle / 2));
    const unsigned high = unsigned(middle * 2) + 2;
    unsigned best = low;
    for (unsigned d = low; d <= high; ++d) {
        const double miss = std::abs(playerHz(d) - hz);
        const double best_miss = std::abs(playerHz(best) - hz);
        // Many low divisors share one whole frequency, and this breaks the tie by the undivided
        // fraction. For 98 Hz the divisors 1004 to 1013 all give 98, and 1013 wins with 98.05.
        const bool closer_real = std::abs(double(kPlayerHzNumerator) / d - hz) <
                                 std::abs(double(kPlayerHzNumerator) / best - hz);
        if (miss < best_miss || (miss == best_miss && closer_real)) {
            best = d;
        }
    }
    return best;
}

Tune parseTune(std::string_view text) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // Left in place, the mark would stick to the first word and make it unknown.
    if (text.starts_with(kByteOrderMark)) {
        text.remove_prefix(kByteOrderMark.size());
    }
    Parser parser;
    size_t at = 0;
    // The equal sign lets an empty text, or the end after a last newline, pass as one empty line;
    // at then moves past the size and the loop ends.
    while (at <= text.size()) {
        const size_t stop = std::min(text.find('\n', at), text.size());
        parser.parseLine(text.substr(at, stop - at));
        at = stop + 1;
        ++parser.line;
    }
    // Must come before the faults are looked at, as it adds those that only the end of the text
    // reveals.
    parser.finish();
    if (!parser.faults.empty()) {
        // In the order of the text; those of the whole tune last.
        std::stable_sort(parser.faults.begin(), parser.faults.end(),
                         [](const NotationFault& a, const NotationFault& b) {
                             return unsigned(a.line - 1) < unsigned(b.line - 1);
                         });
        NotationError error(parser.faults);
        error.more_faults = parser.more_faults;
        throw error;
    }
    return parser.tune;
}

unsigned long partTicks(const std::vector<TuneNote>& part) {
    unsigned long total = 0;
    for (const TuneNote& note : part) {
        total += note.ticks;
    }
    return total;
}

std::vector<uint8_t> encodeSnd(const Tune& tune) {
    std::array<std::vector<uint8_t>, kPartCount> parts;
    // Adds up header, gap and parts with their trailers. The tail is left out, as no part lies
    // behind it.
    size_t end = kSndHeaderSize + tune.gap.size();
    for (size_t n = 0; n < parts.size(); ++n) {
        for (const TuneNote& note : tune.parts[n]) {
            // A rest's divisor is 0, which leaves noteHi 0.
            noteType record = noteWithDivisor(note.ticks, note.divisor);
            // ORed in, because the divisor already fills the other bits of these two bytes; the
            // fifth byte holds none of it and is simply set.
            record.noteHi |= note.unused.high;
            record.noteLo |= note.unused.low;
            record.maxNoteLo = note.unused.fifth;
            const auto bytes = encodeNote(record);
            parts[n].insert(parts[n].end(), bytes.begin(), bytes.end());
        }
        // By default zeros, which the player reads as one more record: a rest of one pass.
        parts[n].insert(parts[n].end(), tune.trailers[n].begin(), tune.trailers[n].end());
        end += parts[n].size();
    }
    const long limit = tune.unsigned_offsets ? kUnsignedOffsetLimit : kSignedOffsetLimit;
    if (long(end) >= limit) {
        throw NotationError(0, "tune too long: it would end at byte " + std::to_string(end) +
                                   ", and offsets must stay below " + std::to_string(limit));
    }
    // The gap lies between the header and part 1: part 1 starts after it.
    parts[0].insert(parts[0].begin(), tune.gap.begin(), tune.gap.end());
    std::vector<uint8_t> snd = tuneOfParts(parts);
    SNDHeader header = decodeHeader(snd.data());
    // The gap was put in front of part 1's own bytes, so this one offset has to step over it.
    header.firstPart = uint16_t(header.firstPart + tune.gap.size());
    const auto header_bytes = encodeHeader(header);
    // The header keeps its size, so it is written over the old one without moving the parts.
    std::copy(header_bytes.begin(), header_bytes.end(), snd.begin());
    snd.insert(snd.end(), tune.tail.begin(), tune.tail.end());
    return snd;
}
