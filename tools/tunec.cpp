// tunec: compiles a tune written in text notation into an SND file, and back.
//
//   tunec [--equal-parts] [--summary] tune.tune out.snd
//   tunec --decompile [-o out.tune] tune.snd
//
// The notation is described in tune(5) (man/tune.5) and notation.h. One tick is 18 ms of
// playing time; each part ends with a 5-byte all-zero trailer, which the player reads as a
// last rest. Parts of different total length are warned about (the player stops when the
// first part runs out); --equal-parts refuses them. --summary prints each part's length.
// --decompile prints any well-formed SND file in the notation, which compiles back to the
// same bytes. --help or --version as the only argument prints the help or the version.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signals/stop_signals.h"
#include "signals/write_signals.h"
#include "tools/notation.h"
#include "tools/notation_writer.h"
#include "tools/snd_reading.h"
#include "version.h"
#include "wholefile/file_identity.h"
#include "wholefile/standard_output.h"
#include "wholefile/whole_file.h"

namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

// No tune comes near this: an SND file ends below 64 KiB, and its notation takes a few
// dozen bytes a note. Reading stops here, so that /dev/zero cannot fill memory.
constexpr size_t kLongestInputBytes = 4 * 1024 * 1024;
// Errors are reported up to this many, then counted.
constexpr size_t kMostErrorsShown = 20;

const char* const kUsage = "usage: tunec [--equal-parts] [--summary] tune.tune out.snd\n"
                           "       tunec --decompile [-o out.tune] tune.snd\n";

const char* const kHelp =
    "Usage: tunec [--equal-parts] [--summary] tune.tune out.snd\n"
    "       tunec --decompile [-o out.tune] tune.snd\n"
    "\n"
    "Compiles a tune written in text notation into an SND file (one tick is 18 ms),\n"
    "or prints an SND file in the notation.\n"
    "\n"
    "  --equal-parts  refuse parts of different total length (otherwise a warning)\n"
    "  --summary      print each part's notes, ticks and seconds\n"
    "  --decompile    print the SND file in the notation (or into -o FILE); it compiles\n"
    "                 back to the same bytes\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "The notation, in short (all of it in tune(5): man 5 tune):\n"
    "  part 1                  the notes that follow belong to part 1 (then 2 and 3)\n"
    "  A4 C#5:q Bb3:e. r:s     pitch (A-G, # or b, octave) or r for a rest, then :length\n"
    "  quarter 32 | tempo 104  ticks of a quarter note, or beats a minute\n"
    "  len e                   default length: ticks, or w h q e s with up to two dots\n"
    "  A4:q~e                  '~' ties notes of one pitch into one\n"
    "  bar 128 | |: :| [1 [2   bar length checked at each '|'; repeats and endings\n"
    "\n"
    "Errors name the file and line on standard error; exit 1, or 2 for a bad command line.\n"
    "See tunec(1) and tune(5).\n";

struct Options {
    bool equal_parts = false;
    bool summary = false;
    bool decompile = false;
    std::string input;
    std::string output;  // empty: standard output (decompiling only)
};

bool parseOptions(int argc, char** argv, Options& options) {
    std::vector<std::string> files;
    bool output_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--equal-parts") {
            options.equal_parts = true;
        } else if (arg == "--summary") {
            options.summary = true;
        } else if (arg == "--decompile") {
            options.decompile = true;
        } else if (arg == "-o" && i + 1 < argc && !output_given) {
            options.output = argv[++i];
            output_given = true;
        } else if (arg.starts_with("-") && arg != "-") {
            return false;
        } else {
            files.emplace_back(arg);
        }
    }
    if (options.decompile) {
        if (files.size() != 1 || options.equal_parts || options.summary ||
            (output_given && options.output.empty())) {
            return false;
        }
        options.input = files[0];
        return true;
    }
    if (files.size() != 2 || output_given) {
        return false;
    }
    options.input = files[0];
    options.output = files[1];
    return true;
}

void complain(const std::string& message) {
    std::fprintf(stderr, "tunec: %s\n", message.c_str());
}

// The input file's bytes, or nothing after saying why.
struct Input {
    std::vector<uint8_t> bytes;
    std::optional<wholefile::FileIdentity> identity;
};

std::optional<Input> readInput(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        complain("cannot read " + path + ": " + std::strerror(errno));
        return std::nullopt;
    }
    Input input;
    input.identity = wholefile::identityOfDescriptor(fd);
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        complain("cannot read " + path + ": " + std::strerror(EISDIR));
        return std::nullopt;
    }
    // One byte more than the limit tells an input that is too long.
    input.bytes.resize(kLongestInputBytes + 1);
    size_t size = 0;
    while (size < input.bytes.size()) {
        const ssize_t got = ::read(fd, input.bytes.data() + size, input.bytes.size() - size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int error_number = errno;
            ::close(fd);
            complain("cannot read " + path + ": " + std::strerror(error_number));
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        size += size_t(got);
    }
    ::close(fd);
    if (size > kLongestInputBytes) {
        complain(path +
                 " is longer than 4 MB, far more than any tune takes: is it the right file?");
        return std::nullopt;
    }
    input.bytes.resize(size);
    return input;
}

// Writes bytes onto standard output through a direct stream, so that a stop signal ends a
// write that a stalled reader blocks; false after saying why.
bool writeStandardOutput(const std::vector<uint8_t>& bytes) {
    int error_number = 0;
    std::unique_ptr<wholefile::WholeFile> output =
        wholefile::WholeFile::openStandardOutput(error_number);
    if (output) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), output->stream()) == bytes.size()) {
            if (output->commit(error_number)) {
                return true;
            }
        } else {
            error_number = errno;
            output->discard();
        }
    }
    complain(std::string("write error: ") + std::strerror(error_number));
    return false;
}

// Writes bytes into path (the whole file or nothing) or onto standard output when path is
// empty; false after saying why.
bool writeOutput(const std::string& path, const std::vector<uint8_t>& bytes,
                 const std::optional<wholefile::FileIdentity>& input_identity) {
    if (!path.empty() && input_identity && input_identity == wholefile::identityOfPath(path)) {
        complain("will not write " + path + " over the file it reads");
        return false;
    }
    // A reader that has gone away or a file-size limit gives a write error, not a silent
    // death. A stop signal is acted on before the file is put in place; a second one, or
    // one during a write into a pipe, ends the program at once, without its temporary file.
    const signals::WriteSignalsIgnored write_signals;
    const signals::StopSignals stop_signals(signals::StopSignals::Waking::None);
    const std::string shown = path.empty() ? "standard output" : path;
    if (path.empty()) {
        return writeStandardOutput(bytes);
    }
    int error_number = 0;
    std::unique_ptr<wholefile::WholeFile> output = wholefile::WholeFile::open(path, error_number);
    if (!output) {
        complain("cannot write " + shown + ": " + std::strerror(error_number));
        return false;
    }
    const bool written =
        std::fwrite(bytes.data(), 1, bytes.size(), output->stream()) == bytes.size();
    if (!written) {
        error_number = errno;
    }
    if (const int signal_number = stop_signals.stoppingSignal()) {
        output->discard();
        signals::dieBySignal(signal_number);
    }
    if (!written) {
        output->discard();
    }
    if (!written || !output->commit(error_number)) {
        complain("cannot write " + shown + ": " + std::strerror(error_number));
        return false;
    }
    return true;
}

std::string plural(unsigned long count, const char* one, const char* more) {
    return std::to_string(count) + " " + (count == 1 ? one : more);
}

std::string secondsOf(unsigned long ticks) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", double(ticks) * kPlayerTickLength_ms / 1000);
    return text;
}

// "32 ticks (0.576 s), 32 ticks (0.576 s) and 31 ticks (0.558 s)", or "" when all are equal.
std::string unequalParts(const Tune& tune) {
    const unsigned long first = partTicks(tune.parts[0]);
    if (partTicks(tune.parts[1]) == first && partTicks(tune.parts[2]) == first) {
        return "";
    }
    std::string text;
    for (int n = 0; n < kPartCount; ++n) {
        const unsigned long ticks = partTicks(tune.parts[size_t(n)]);
        text += (n == 0                ? ""
                 : n == kPartCount - 1 ? " and "
                                       : ", ") +
                plural(ticks, "tick", "ticks") + " (" + secondsOf(ticks) + ")";
    }
    return text;
}

void printSummary(const Tune& tune) {
    for (const TempoSetting& tempo : tune.tempos) {
        std::printf("line %d: tempo %u is quarter %u, %.1f beats a minute\n", tempo.line,
                    tempo.beats_per_minute, tempo.quarter,
                    60000.0 / (kPlayerTickLength_ms * tempo.quarter));
    }
    for (int n = 0; n < kPartCount; ++n) {
        const auto& part = tune.parts[size_t(n)];
        const unsigned long ticks = partTicks(part);
        std::printf("part %d: %s, %s, %s\n", n + 1, plural(part.size(), "note", "notes").c_str(),
                    plural(ticks, "tick", "ticks").c_str(), secondsOf(ticks).c_str());
    }
}

void report(const std::string& file, const NotationFault& fault) {
    if (fault.line > 0) {
        std::fprintf(stderr, "tunec: %s:%d: %s\n", file.c_str(), fault.line, fault.message.c_str());
    } else {
        std::fprintf(stderr, "tunec: %s: %s\n", file.c_str(), fault.message.c_str());
    }
}

void reportAll(const std::string& file, const NotationError& error) {
    const size_t shown = std::min(error.faults.size(), kMostErrorsShown);
    for (size_t i = 0; i < shown; ++i) {
        report(file, error.faults[i]);
    }
    const size_t more = error.faults.size() - shown + error.more_faults;
    if (more > 0) {
        std::fprintf(stderr, "tunec: %s: and %s\n", file.c_str(),
                     plural(more, "more error", "more errors").c_str());
    }
}

// An SND tune given where notation is wanted: text holds no NUL byte, and every SND tune's
// header does (its offsets are below 32768).
bool isSndTune(const std::vector<uint8_t>& bytes) {
    std::string problem;
    return std::find(bytes.begin(), bytes.end(), 0) != bytes.end() &&
           readSnd(bytes, problem).has_value();
}

int compile(const Options& options) {
    const std::optional<Input> input = readInput(options.input);
    if (!input) {
        return kExitError;
    }
    if (isSndTune(input->bytes)) {
        complain(options.input + " is an SND tune, not a tune in the notation: tunec --decompile " +
                 options.input + " prints it as one");
        return kExitError;
    }
    const std::string_view text(reinterpret_cast<const char*>(input->bytes.data()),
                                input->bytes.size());
    std::vector<uint8_t> snd;
    try {
        const Tune tune = parseTune(text);
        const std::string unequal = unequalParts(tune);
        if (!unequal.empty() && options.equal_parts) {
            throw NotationError(0, "parts differ in length: " + unequal);
        }
        snd = encodeSnd(tune);
        if (!unequal.empty()) {
            report(options.input, {0, "warning: parts differ in length: " + unequal +
                                          "; play stops when the shortest ends"});
        }
        if (options.summary) {
            printSummary(tune);
        }
    } catch (const NotationError& error) {
        reportAll(options.input, error);
        return kExitError;
    }
    if (options.summary && !wholefile::standardOutputWritten("tunec")) {
        return kExitError;
    }
    return writeOutput(options.output, snd, input->identity) ? 0 : kExitError;
}

int decompile(const Options& options) {
    const std::optional<Input> input = readInput(options.input);
    if (!input) {
        return kExitError;
    }
    std::string problem;
    const std::optional<Tune> tune = readSnd(input->bytes, problem);
    if (!tune) {
        complain(options.input + " is not an SND tune: " + problem);
        return kExitError;
    }
    const std::string text = writeNotation(*tune);
    return writeOutput(options.output, std::vector<uint8_t>(text.begin(), text.end()),
                       input->identity)
               ? 0
               : kExitError;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view only = argc == 2 ? argv[1] : "";
    if (only == "--help") {
        std::fputs(kHelp, stdout);
        return wholefile::standardOutputWritten("tunec") ? 0 : kExitError;
    }
    if (only == "--version") {
        std::printf("tunec %s\n", kProjectVersion);
        return wholefile::standardOutputWritten("tunec") ? 0 : kExitError;
    }
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    return options.decompile ? decompile(options) : compile(options);
}
