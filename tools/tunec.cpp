// tunec: compiles a tune written in text notation into an SND file.
//
//   tunec [--equal-parts] [--summary] tune.tune out.snd
//
// The notation, in short (details in notation.h and examples/README.md):
//
//   # comment                 '#' at the start of a word, to the end of the line
//   bar 96                    every '|' checks that the bar it closes holds 96 ticks
//   quarter 32                ticks of a quarter note (initially 32)
//   part 1                    notes of part 1 follow (parts 1, 2 and 3, each once)
//   len e                     default note length (initially 32 ticks)
//   A4 | C5:32 D5 r:s F#4:q. |  pitch (letter, optional # or b, octave) or r, :length
//   A4:q~e                    a tie: one note of a quarter and an eighth
//   |: C4 [1 D4 :| [2 E4      a repeated passage, optionally with two endings
//
// A length is ticks or w h q e s with up to two dots. One tick is 18 ms of playing time;
// each part ends with a 5-byte all-zero trailer, which the player reads as a last rest.
// --equal-parts refuses parts of different total length (the player stops when the first part runs
// out); --summary prints each part's length.
// --help or --version as the only argument prints the help or the version and exits 0.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tools/notation.h"
#include "version.h"

namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

const char* const kUsage = "usage: tunec [--equal-parts] [--summary] tune.tune out.snd\n";

const char* const kHelp =
    "Usage: tunec [--equal-parts] [--summary] tune.tune out.snd\n"
    "\n"
    "Compiles a tune written in text notation into an SND file (one tick is 18 ms).\n"
    "\n"
    "  --equal-parts  refuse parts of different total length\n"
    "  --summary      print each part's notes, ticks and seconds\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Errors name the file and line on standard error; exit 1, or 2 for a bad command line.\n"
    "See tunec(1).\n";

struct Options {
    bool equal_parts = false;
    bool summary = false;
    const char* input = nullptr;
    const char* output = nullptr;
};

bool parse_options(int argc, char** argv, Options& options) {
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--equal-parts") {
            options.equal_parts = true;
        } else if (arg == "--summary") {
            options.summary = true;
        } else if (arg.starts_with("-") && arg != "-") {
            return false;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 2) {
        return false;
    }
    options.input = files[0];
    options.output = files[1];
    return true;
}

void report(const char* file, const NotationError& error) {
    if (error.line > 0) {
        std::fprintf(stderr, "tunec: %s:%d: %s\n", file, error.line, error.what());
    } else {
        std::fprintf(stderr, "tunec: %s: %s\n", file, error.what());
    }
}

void check_equal_parts(const Tune& tune) {
    const unsigned long first = part_ticks(tune.parts[0]);
    if (part_ticks(tune.parts[1]) != first || part_ticks(tune.parts[2]) != first) {
        throw NotationError(0, "parts differ in length: " + std::to_string(first) + ", " +
                                   std::to_string(part_ticks(tune.parts[1])) + " and " +
                                   std::to_string(part_ticks(tune.parts[2])) + " ticks");
    }
}

void print_summary(const Tune& tune) {
    for (int n = 0; n < kPartCount; ++n) {
        const auto& part = tune.parts[size_t(n)];
        const unsigned long ticks = part_ticks(part);
        std::printf("part %d: %zu notes, %lu ticks, %.3f s\n", n + 1, part.size(), ticks,
                    double(ticks) * kPlayerTickLength_ms / 1000);
    }
}

bool write_file(const char* path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view only = argc == 2 ? argv[1] : "";
    if (only == "--help") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (only == "--version") {
        std::printf("tunec %s\n", kProjectVersion);
        return 0;
    }
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    std::ifstream input(options.input, std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "tunec: cannot read %s: %s\n", options.input, std::strerror(errno));
        return kExitError;
    }
    const std::string text{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    std::vector<uint8_t> snd;
    try {
        const Tune tune = parse_tune(text);
        if (options.equal_parts) {
            check_equal_parts(tune);
        }
        snd = encode_snd(tune);
        if (options.summary) {
            print_summary(tune);
        }
    } catch (const NotationError& error) {
        report(options.input, error);
        return kExitError;
    }
    if (!write_file(options.output, snd)) {
        std::fprintf(stderr, "tunec: cannot write %s: %s\n", options.output, std::strerror(errno));
        if (std::filesystem::is_regular_file(options.output)) {
            std::filesystem::remove(options.output);  // no half-written tune left behind
        }
        return kExitError;
    }
    return 0;
}
