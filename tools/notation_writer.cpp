#include "tools/notation_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace {

constexpr unsigned kDefaultQuarter = 32;
constexpr unsigned kDefaultLength = 32;
constexpr unsigned long kLongestNote = 0xFFFF;
constexpr unsigned kLongestQuarter = kLongestNote / 4;
constexpr size_t kBarsPerLine = 4;
// Lines break after so many bar lines, or, without bars or in a very long bar, before this
// width.
constexpr size_t kLineWidth = 90;
constexpr size_t kLineWidthWithBars = 160;
constexpr size_t kHexBytesPerLine = 32;
// Bar lines are drawn when at least this share of them falls between notes.
constexpr double kBarFit = 0.9;
constexpr unsigned long kFewestBarLines = 3;
// The quarter is sought among those that name one of this many of the most common durations.
constexpr size_t kMostCommonDurations = 12;

// A named length: its name and its ticks in 16ths of a quarter's ticks, as the parser reckons
// (sixteenths times 4, 6 or 7 for no dot, one or two).
struct LengthName {
    const char* name;
    unsigned sixteenths_of_quarter;
    int dots;
};
constexpr LengthName kLengthNames[] = {
    {"w..", 112, 2}, {"w.", 96, 1},  {"w", 64, 0},  {"h..", 56, 2}, {"h.", 48, 1},
    {"h", 32, 0},    {"q..", 28, 2}, {"q.", 24, 1}, {"q", 16, 0},   {"e..", 14, 2},
    {"e.", 12, 1},   {"e", 8, 0},    {"s..", 7, 2}, {"s.", 6, 1},   {"s", 4, 0},
};

// The name of ticks at this quarter, or nullptr.
const LengthName* nameOf(unsigned long ticks, unsigned quarter) {
    for (const LengthName& name : kLengthNames) {
        const unsigned long scaled = quarter * name.sixteenths_of_quarter;
        if (scaled % 16 == 0 && scaled / 16 == ticks) {
            return &name;
        }
    }
    return nullptr;
}

// How a length is written after ':': a name, two names tied ("h~e"), or ticks.
std::string spelled(unsigned long ticks, unsigned quarter) {
    if (const LengthName* name = nameOf(ticks, quarter)) {
        return name->name;
    }
    for (const LengthName& first : kLengthNames) {
        const unsigned long scaled = quarter * first.sixteenths_of_quarter;
        if (scaled % 16 != 0 || scaled / 16 >= ticks) {
            continue;
        }
        if (const LengthName* second = nameOf(ticks - scaled / 16, quarter)) {
            return std::string(first.name) + "~" + second->name;
        }
    }
    return std::to_string(ticks);
}

using Durations = std::map<unsigned long, unsigned long>;  // ticks: how many notes

Durations durationsOf(const Tune& tune) {
    Durations durations;
    for (const auto& part : tune.parts) {
        for (const TuneNote& note : part) {
            if (note.ticks > 0) {
                ++durations[note.ticks];
            }
        }
    }
    return durations;
}

// How well a quarter names the durations: plain names count most, dotted ones less.
unsigned long namingScore(const Durations& durations, unsigned quarter, unsigned long& named) {
    unsigned long score = 0;
    named = 0;
    for (const auto& [ticks, count] : durations) {
        if (const LengthName* name = nameOf(ticks, quarter)) {
            score += count * unsigned(3 - name->dots);
            named += count;
        }
    }
    return score;
}

// The quarter that names the most notes (nearest to 32 ticks, about 104 beats a minute, when
// several do as well); 32 when none names at least half of them.
unsigned chooseQuarter(const Durations& durations) {
    // The quarters that name one of the most common durations.
    std::vector<std::pair<unsigned long, unsigned long>> by_count;  // count, ticks
    unsigned long notes = 0;
    for (const auto& [ticks, count] : durations) {
        notes += count;
        by_count.emplace_back(count, ticks);
    }
    std::sort(by_count.rbegin(), by_count.rend());
    by_count.resize(std::min(by_count.size(), kMostCommonDurations));
    std::set<unsigned> candidates;
    for (const auto& [count, ticks] : by_count) {
        for (const LengthName& name : kLengthNames) {
            if (ticks * 16 % name.sixteenths_of_quarter == 0) {
                const unsigned long quarter = ticks * 16 / name.sixteenths_of_quarter;
                if (quarter >= 1 && quarter <= kLongestQuarter) {
                    candidates.insert(unsigned(quarter));
                }
            }
        }
    }
    unsigned best = kDefaultQuarter;
    unsigned long best_named = 0;
    unsigned long best_score = namingScore(durations, best, best_named);
    const auto distance = [](unsigned quarter) {
        return std::abs(std::log(double(quarter) / kDefaultQuarter));
    };
    for (const unsigned quarter : candidates) {
        unsigned long named = 0;
        const unsigned long score = namingScore(durations, quarter, named);
        if (score > best_score || (score == best_score && distance(quarter) < distance(best))) {
            best = quarter;
            best_score = score;
            best_named = named;
        }
    }
    return best_named * 2 >= notes ? best : kDefaultQuarter;
}

// Where the bar lines of one part go: the first after pickup ticks, then every bar ticks.
struct BarPlan {
    unsigned long bar = 0;  // 0: no bar lines
    std::array<unsigned long, kPartCount> pickups{};
};

// At each position within a bar of bar ticks, how many of the places inside a part where
// notes start lie there.
std::map<unsigned long, unsigned long> onsetsWithinBar(const std::vector<TuneNote>& part,
                                                       unsigned long bar) {
    std::map<unsigned long, unsigned long> onsets;
    unsigned long at = 0;
    for (const TuneNote& note : part) {
        if (note.ticks == 0) {
            continue;  // starts where the next note does
        }
        if (at > 0) {
            ++onsets[at % bar];
        }
        at += note.ticks;
    }
    return onsets;
}

// The bar lines strictly inside a part of total ticks, the first after pickup ticks.
unsigned long barLinesInside(unsigned long total, unsigned long bar, unsigned long pickup) {
    if (pickup == 0) {
        return total == 0 ? 0 : (total - 1) / bar;
    }
    return total > pickup ? (total - 1 - pickup) / bar + 1 : 0;
}

BarPlan planBars(const Tune& tune, unsigned quarter) {
    for (const unsigned quarters : {4u, 3u, 2u}) {
        BarPlan plan;
        plan.bar = quarters * quarter;
        unsigned long lines = 0;
        unsigned long between_notes = 0;
        for (size_t n = 0; n < size_t(kPartCount); ++n) {
            const unsigned long total = partTicks(tune.parts[n]);
            // The pickup whose bar lines cut the fewest notes (the shortest of those). A bar
            // line cuts no note where one starts: each note that starts at the pickup's place
            // in the bar has one there, the other bar lines cut a note.
            std::map<unsigned long, unsigned long> onsets =
                onsetsWithinBar(tune.parts[n], plan.bar);
            onsets.emplace(0, 0);
            unsigned long best_lines = 0;
            unsigned long best_between = 0;
            bool first = true;
            for (const auto& [pickup, starting] : onsets) {
                const unsigned long part_lines = barLinesInside(total, plan.bar, pickup);
                const unsigned long part_between = starting;
                if (first || part_lines - part_between < best_lines - best_between) {
                    best_lines = part_lines;
                    best_between = part_between;
                    plan.pickups[n] = pickup;
                    first = false;
                }
            }
            lines += best_lines;
            between_notes += best_between;
        }
        if (lines >= kFewestBarLines && double(between_notes) >= kBarFit * double(lines)) {
            return plan;
        }
    }
    return BarPlan{};
}

std::string hex(const uint8_t* bytes, size_t count) {
    std::string text;
    char digits[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

// Lines of "keyword HEX", so many bytes each.
void writeHexLines(std::string& out, const char* keyword, const std::vector<uint8_t>& bytes) {
    for (size_t at = 0; at < bytes.size(); at += kHexBytesPerLine) {
        out += std::string(keyword) + " " +
               hex(bytes.data() + at, std::min(kHexBytesPerLine, bytes.size() - at)) + "\n";
    }
}

// The pitch each divisor stores, where a pitch name stores it.
std::map<unsigned, int> namedDivisors() {
    std::map<unsigned, int> numbers;
    for (int number = pitchNumber("G2"); number <= pitchNumber("G8"); ++number) {
        numbers.emplace(closestDivisor(pitchHz(number)), number);
    }
    return numbers;
}

// Whether the black keys a tune uses read better as flats: those of the flat keys come in
// the order Bb Eb Ab Db Gb, of the sharp keys F# C# G# D# A#, and the spelling whose keys
// need fewer accidentals (summed over the black keys used) wins; sharps on a tie.
bool readsInFlats(const Tune& tune, const std::map<unsigned, int>& numbers) {
    // By pitch class from C (C# 1, D# 3, F# 6, G# 8, A# 10): the accidentals of the first key
    // signature that holds it.
    constexpr int kSharpRank[12] = {0, 2, 0, 4, 0, 0, 1, 0, 3, 0, 5, 0};
    constexpr int kFlatRank[12] = {0, 4, 0, 2, 0, 0, 5, 0, 3, 0, 1, 0};
    std::set<int> black_keys;
    for (const auto& part : tune.parts) {
        for (const TuneNote& note : part) {
            const auto found = note.rest ? numbers.end() : numbers.find(note.divisor);
            if (found != numbers.end() && pitchName(found->second).size() == 3) {
                black_keys.insert(found->second % 12);
            }
        }
    }
    int sharps = 0;
    int flats = 0;
    for (const int key : black_keys) {
        sharps += kSharpRank[key];
        flats += kFlatRank[key];
    }
    return flats < sharps;
}

// A pitch's name, a black key by its flat if so chosen: A#4 as Bb4.
std::string nameOfPitch(int number, bool flats) {
    const std::string sharp = pitchName(number);
    if (!flats || sharp.size() != 3) {
        return sharp;
    }
    return pitchName(number + 1).substr(0, 1) + "b" + sharp.substr(2);
}

// Words of one part, laid out in lines.
class PartWriter {
public:
    PartWriter(std::string& out, unsigned quarter, unsigned long length, const BarPlan& plan,
               size_t part)
        : out_(out), quarter_(quarter), length_(length), bar_(plan.bar),
          next_bar_line_(
              plan.bar == 0 ? 0 : (plan.pickups[part] == 0 ? plan.bar : plan.pickups[part])) {}

    void note(const TuneNote& note, const std::string& pitch) {
        barLinesDue();
        if (note.unused != UnusedBits{}) {
            char bits[16];
            std::snprintf(bits, sizeof bits, "%02x:%02x:%02x", note.unused.high, note.unused.low,
                          note.unused.fifth);
            pending_ = std::string("unused ") + bits + " ";
        }
        unsigned long left = note.ticks;
        if (note.ticks == length_ && !crossesBarLine(left)) {
            word(pitch);
            at_ += left;
            return;
        }
        while (true) {
            const unsigned long piece = crossesBarLine(left) ? next_bar_line_ - at_ : left;
            left -= piece;
            at_ += piece;
            word(pitch + ":" + spelled(piece, quarter_) + (left > 0 ? "~" : ""));
            if (left == 0) {
                return;
            }
            barLinesDue();
        }
    }

    void finish() {
        barLinesDue();
        if (!line_.empty()) {
            out_ += line_ + "\n";
        }
    }

private:
    bool crossesBarLine(unsigned long ticks) const {
        return bar_ != 0 && at_ < next_bar_line_ && at_ + ticks > next_bar_line_;
    }

    void barLinesDue() {
        while (bar_ != 0 && at_ >= next_bar_line_) {
            word("|");
            next_bar_line_ += bar_;
            if (++bars_on_line_ == kBarsPerLine) {
                out_ += line_ + "\n";
                line_.clear();
                bars_on_line_ = 0;
            }
        }
    }

    void word(const std::string& text) {
        const std::string whole = pending_ + text;
        pending_.clear();
        const size_t width = bar_ == 0 ? kLineWidth : kLineWidthWithBars;
        if (!line_.empty() && line_.size() + 1 + whole.size() > width) {
            out_ += line_ + "\n";
            line_.clear();
            bars_on_line_ = 0;
        }
        line_ += (line_.empty() ? "" : " ") + whole;
    }

    std::string& out_;
    unsigned quarter_;
    unsigned long length_;
    unsigned long bar_;
    unsigned long next_bar_line_;
    unsigned long at_ = 0;
    size_t bars_on_line_ = 0;
    std::string line_;
    std::string pending_;  // an `unused` for the next word
};

// The most common length of a part's notes (the initial 32 ticks when it has none).
unsigned long usualLength(const std::vector<TuneNote>& part) {
    std::map<unsigned long, unsigned long> counts;
    for (const TuneNote& note : part) {
        if (note.ticks > 0) {
            ++counts[note.ticks];
        }
    }
    unsigned long best = kDefaultLength;
    unsigned long best_count = 0;
    for (const auto& [ticks, count] : counts) {
        if (count > best_count) {
            best = ticks;
            best_count = count;
        }
    }
    return best;
}

bool isDefaultTrailer(const std::vector<uint8_t>& trailer) {
    return trailer == std::vector<uint8_t>(kSndTrailerBytes);
}

}  // namespace

std::string writeNotation(const Tune& tune) {
    const unsigned quarter = chooseQuarter(durationsOf(tune));
    const BarPlan plan = planBars(tune, quarter);
    const std::map<unsigned, int> numbers = namedDivisors();
    const bool flats = readsInFlats(tune, numbers);

    std::string out = "# Written by tunec --decompile: tunec compiles it back to the same bytes.\n";
    char tempo[96];
    std::snprintf(tempo, sizeof tempo, "quarter %u    # %.1f beats a minute\n", quarter,
                  60000.0 / (kPlayerTickLength_ms * quarter));
    out += tempo;
    if (plan.bar != 0) {
        out += "bar " + std::to_string(plan.bar) + "\n";
    }
    if (tune.unsigned_offsets) {
        out += "offsets unsigned\n";
    }
    writeHexLines(out, "gap", tune.gap);
    for (size_t n = 0; n < size_t(kPartCount); ++n) {
        const auto& part = tune.parts[n];
        out += "\npart " + std::to_string(n + 1) + "\n";
        const unsigned long length = usualLength(part);
        const LengthName* length_name = nameOf(length, quarter);
        out +=
            "len " + (length_name ? std::string(length_name->name) : std::to_string(length)) + "\n";
        if (!isDefaultTrailer(tune.trailers[n]) || part.empty()) {
            const auto& trailer = tune.trailers[n];
            out += "trailer " +
                   (trailer.empty() ? std::string("none") : hex(trailer.data(), trailer.size())) +
                   "\n";
        }
        PartWriter writer(out, quarter, length, plan, n);
        for (const TuneNote& note : part) {
            std::string pitch = "r";
            if (!note.rest) {
                const auto number = numbers.find(note.divisor);
                pitch = number != numbers.end() ? nameOfPitch(number->second, flats)
                                                : "%" + std::to_string(note.divisor);
            }
            writer.note(note, pitch);
        }
        writer.finish();
    }
    if (!tune.tail.empty()) {
        out += "\n";
        writeHexLines(out, "tail", tune.tail);
    }
    return out;
}
