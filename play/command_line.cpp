/*
 * Turns the argument list into a CommandLine that either lets the player proceed with filled
 * options or carries a text and an exit status; nothing is printed here. The arguments are walked
 * once from left to right, and the first bad one ends the parse with a result built by one of the
 * small helpers. Long options go through one function that hands the value to its parser and words
 * the complaint. The last argument is set apart from the start as the tune's name, and several
 * checks exist to notice when it is really an option's value.
 */
#include "play/command_line.h"

#include "version.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

const char* const kUsage = "Usage: play filename\n"
                           "\n-a  adlib/sound blaster\n"
                           "-s  PC speaker\n";

// The help, its formats from their table.
std::string help() {
    // The extension is looked up in the format table, so the help follows a change made there.
    const formats::OutputFormatInfo& log = formats::infoOf(formats::OutputFormat::Vgm);
    return "Usage: play [-a] [-s] [-o FILE] tune.snd\n"
           "       play [-a] [-s] [-o FILE] [--format FMT] [--parts LIST] [--loop N]\n"
           "            [--fade SECONDS] tune.snd\n"
           "\n"
           "Plays an SND tune on an emulated FM chip and/or PC speaker, or writes it to FILE.\n"
           "\n"
           "  -a         play the three parts on the FM chip (AdLib / Sound Blaster)\n"
           "  -s         play part 1 on the PC speaker\n"
           "  -o FILE    write to FILE instead of playing; its extension picks the format:\n"
           "             " +
           formats::soundExtensionsWithCodecs() +
           " for the sound,\n"
           "             " +
           log.extension +
           " for the FM chip's register writes (needs -a);\n"
           "             -o - writes to standard output (a pipe or a file, not a terminal)\n"
           "  --format FMT    the format of -o - or of a FILE without one of those extensions:\n"
           "                  " +
           formats::nameList() +
           " (with -o -, wav by default)\n"
           "  --parts LIST    only these parts sound, the timing stays: --parts 1,3\n"
           "  --loop N        play the tune N times back to back: --loop 3\n"
           "  --fade SECONDS  fade the last SECONDS of the last loop to silence: --fade 2\n"
           "  --help     show this help and exit\n"
           "  --version  show the version and exit\n"
           "\n"
           "At least one of -a and -s is needed; options come before the tune's name.\n"
           "Playback stops when the first part ends, at any key, or on Ctrl-C.\n"
           "Example: play -a -o - tune.snd | sox -t wav - tune.flac\n"
           "See play(1).\n";
}

const char* const kLongUsage =
    "Usage: play [-a] [-s] [-o FILE] [--format FMT] [--parts LIST] [--loop N] "
    "[--fade SECONDS] tune.snd\n";

// --loop and --fade: the largest values taken, far beyond any use, so that lengths stay exact.
constexpr int kMostLoops = 10000;
constexpr double kLongestFadeSeconds = 3600;
// The longest fade, 3600 s, becomes 3.6e12 ns, which both a double and an int64_t hold exactly.
constexpr double kNanosecondsPerSecond = 1e9;

// proceed keeps its default of false in this and the other helpers, which is what makes the caller
// print the text and exit.
CommandLine information(std::string message) {
    CommandLine line;
    line.exitStatus = 0;
    line.message = std::move(message);
    return line;
}

// A failure whose text goes to standard output, unlike usageError() and outputNeedsFile(), which
// fill error for standard error.
CommandLine stop(std::string message) {
    CommandLine line;
    line.exitStatus = EXIT_FAILURE;
    line.message = std::move(message);
    return line;
}

CommandLine outputNeedsFile() {
    CommandLine line;
    line.exitStatus = EXIT_FAILURE;
    line.error = "play: -o needs a file name: play [-a] [-s] -o FILE tune.snd\n";
    return line;
}

CommandLine illegalOption(const char* argument) {
    return stop("Illegal option : " + std::string(argument) + "\n");
}

CommandLine usageError(const std::string& reason) {
    CommandLine line;
    line.exitStatus = EXIT_FAILURE;
    line.error = "play: " + reason + "\n" + kLongUsage;
    return line;
}

// The last argument is the tune's name: an option's value there means the tune is missing.
CommandLine tuneMissing(const std::string& option, const std::string& value) {
    return usageError("no tune given after " + option + " " + value);
}

// Sets bit p - 1 for each part p: "1,3" gives 1 | 4 = 5. A repeated part changes nothing. On
// failure parts may hold the items read so far, so it must not be used then.
bool parseParts(const std::string& list, unsigned& parts) {
    parts = 0;
    size_t at = 0;
    for (;;) {
        const size_t comma = list.find(',', at);
        const std::string item = list.substr(at, comma == std::string::npos ? comma : comma - at);
        // An empty item fails here too, so "", "1," and "1,,3" are all refused. After a trailing
        // comma the next search starts at the end of the text, which substr() allows.
        if (item.size() != 1 || item[0] < '1' || item[0] >= '1' + kTuneParts)
            return false;
        parts |= 1u << (item[0] - '1');
        if (comma == std::string::npos)
            return true;
        at = comma + 1;
    }
}

bool parseLoops(const std::string& text, int& loops) {
    // strtol() alone would accept leading blanks, a sign and trailing text; letting only digits
    // through rules these out.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // errno tells of a number too large for long, which strtol() would otherwise return as the
    // largest long. It is cleared first because a successful call leaves an old value in place.
    if (errno != 0 || value < 1 || value > kMostLoops)
        return false;
    loops = static_cast<int>(value);
    return true;
}

bool parseFade(const std::string& text, int64_t& fade_ns) {
    // Allowing only digits and dots keeps out signs, exponents, hex, "inf" and "nan", which
    // strtod() would read.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // strtod() stops at the second dot of "1.2.3" and at once on ".", so the end check refuses
    // both. Zero passes and means no fade.
    if (*end != '\0' || !std::isfinite(seconds) || seconds > kLongestFadeSeconds)
        return false;
    // Rounds to the nearest nanosecond: "2.5" gives 2500000000.
    fade_ns = std::llround(seconds * kNanosecondsPerSecond);
    return true;
}

// Takes the long option's value into options; false and the reason when it is not one.
bool takeLongOption(const std::string& name, const std::string& value, PlayOptions& options,
                    std::string& reason) {
    if (name == "--format") {
        options.outputFormat = formats::formatNamed(value);
        // The reason is written before the outcome is known; the caller reads it only when the
        // result is false.
        reason = "--format takes " + formats::nameList() + ", not '" + value + "'";
        return options.outputFormat.has_value();
    }
    if (name == "--parts") {
        reason = "--parts takes part numbers from 1 to 3 separated by commas (--parts 1,3), "
                 "not '" +
                 value + "'";
        return parseParts(value, options.parts);
    }
    if (name == "--loop") {
        reason = "--loop takes a whole number of times from 1 to " + std::to_string(kMostLoops) +
                 ", not '" + value + "'";
        return parseLoops(value, options.loops);
    }
    // Whatever name is left is taken to be --fade, so isLongOption() must have accepted the name
    // first.
    reason = "--fade takes a number of seconds from 0 to 3600 (--fade 2.5), not '" + value + "'";
    return parseFade(value, options.fade_ns);
}

// Keep in step with takeLongOption(): a name added only here would have its value parsed as a
// fade.
bool isLongOption(const std::string& name) {
    return name == "--format" || name == "--parts" || name == "--loop" || name == "--fade";
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
    if (argc <= 1)
        return stop(kUsage);
    // Only as the one argument: anywhere else they are what any argument is there, an
    // illegal option or the tune's name.
    const std::string only = argc == 2 ? argv[1] : "";
    if (only == "--help")
        return information(help());
    if (only == "--version")
        return information(std::string("play ") + kProjectVersion + "\n");
    CommandLine line;
    // The loop ends only when opt equals argc - 1, so a branch that consumes a value must first
    // make sure the value is not the last argument; stepping past that index would run off the
    // array.
    for (int opt = 1; opt != argc - 1; ++opt) {
        const char* argument = argv[opt];
        if (argument[0] != '-')
            return illegalOption(argument);
        if (argument[1] == '-') {
            const std::string given = argument;
            // Splits at the first equals sign: "--parts=1,3" gives "--parts" and "1,3". Without
            // one, substr() takes the whole argument as the name.
            const size_t equals = given.find('=');
            const std::string name = given.substr(0, equals);
            if (!isLongOption(name))
                return illegalOption(argument);
            std::string value;
            if (equals != std::string::npos) {
                value = given.substr(equals + 1);
            } else if (opt + 1 == argc - 1) {
                // With "play -a --loop 3" the 3 stands in the tune's place, so the message says
                // the tune is missing instead of trying to open a file named 3.
                return tuneMissing(name, argv[opt + 1]);
            } else {
                value = argv[++opt];
            }
            std::string reason;
            if (!takeLongOption(name, value, line.options, reason))
                return usageError(reason);
            continue;
        }
        // Only this character is looked at, so "-abc" acts as -a; a lone "-" has the terminating
        // zero here and ends up as an illegal option.
        switch (argument[1]) {
        case 'a':
            line.options.adlibPlay = true;
            break;
        case 's':
            line.options.speakerPlay = true;
            break;
        case 'o':  // takes the next argument, which must not be the tune's name
            if (opt + 1 == argc - 1 && argv[opt + 1][0] != '\0')
                return tuneMissing(argument, argv[opt + 1]);
            // The check above has already dealt with a non-empty name in the last place, so what
            // is refused here is an empty one.
            if (opt + 1 >= argc - 1 || argv[opt + 1][0] == '\0')
                return outputNeedsFile();
            line.options.outputFile = argv[++opt];
            break;
        default:
            return illegalOption(argument);
        }
    }
    // The loop never looks at the last argument, so "play -a -o" is caught here; otherwise "-o"
    // would be taken as the tune's name.
    if (std::string(argv[argc - 1]) == "-o")
        return outputNeedsFile();
    if (!line.options.adlibPlay && !line.options.speakerPlay) {
        return stop("Must select either adlib/SB or PC speaker or both.\n");
    }
    line.options.fileName = argv[argc - 1];
    line.proceed = true;
    return line;
}
