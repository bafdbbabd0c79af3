/*
 * Checks parseCommandLine against tables of argument lists, each row giving the outcome expected.
 * parse puts the program's name in front and calls the parser, and typed turns a row back into
 * text so that a failure names its command line. The first table holds the short options, the bare
 * command line and what counts as the tune's name; the second holds the long options and their
 * values; the last test looks at the help text. Messages are compared whole, so a change of
 * wording in the parser needs the same change here.
 */
#include "play/command_line.h"

#include "version.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Takes the vector by value, so that putting the program's name at index 0 leaves the caller's row
// as it was; typed and the file name check still read that row.
CommandLine parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "play");
    return parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

// The command line as typed, for the failure messages.
std::string typed(const std::vector<const char*>& arguments) {
    // Arguments are joined without quotes, so an empty one shows only as a doubled space: an empty
    // argument and tune.snd give "play", two spaces, "tune.snd".
    std::string line = "play";
    for (const char* argument : arguments)
        line += std::string(" ") + argument;
    return line;
}

// Follows the one-line reason when a long option's value is refused or the tune is missing. The
// bare command line and the -o errors have texts of their own.
const char* const kLongUsage =
    "Usage: play [-a] [-s] [-o FILE] [--format FMT] [--parts LIST] [--loop N] "
    "[--fade SECONDS] tune.snd\n";

// The last argument is the tune's name, whatever it looks like: "-a" alone selects no output, and
// "-a --help" plays a tune named --help. The exceptions are a lone --help or --version, and an -o
// in the last place, which lacks its file. Anything before the last place must be an option or an
// option's value, so "tune.snd -a" is refused at tune.snd.
TEST(CommandLine, Cases) {
    // The last three members count only in rows that proceed; refused rows fill them with false
    // and an empty name, which the loop does not compare.
    struct Case {
        std::vector<const char*> arguments;
        bool proceed;
        int exitStatus;
        const char* message;  // standard output
        std::string error;    // standard error
        bool adlib, speaker;
        const char* outputFile;
    };
    const char* const usage = "Usage: play filename\n\n-a  adlib/sound blaster\n-s  PC speaker\n";
    const char* const noOutput = "Must select either adlib/SB or PC speaker or both.\n";
    // Also the answer to an empty name after -o, not just to a missing one.
    const char* const needsFile = "play: -o needs a file name: play [-a] [-s] -o FILE tune.snd\n";
    // Kept in a variable because the --version row holds a pointer to its characters, which must
    // stay valid until the loop is over.
    const std::string version = std::string("play ") + kProjectVersion + "\n";
    const std::string missingTune =
        std::string("play: no tune given after -o out.wav\n") + kLongUsage;
    // clang-format off
    const std::vector<Case> cases = {
        {{}, false, 1, usage, "", false, false, ""},
        {{"tune.snd"}, false, 1, noOutput, "", false, false, ""},
        {{"-a", "tune.snd"}, true, 0, "", "", true, false, ""},  // no -o: live play
        {{"-s", "tune.snd"}, true, 0, "", "", false, true, ""},
        {{"-a", "-s", "tune.snd"}, true, 0, "", "", true, true, ""},
        {{"-s", "-a", "-s", "tune.snd"}, true, 0, "", "", true, true, ""},  // options may repeat
        {{"-as", "tune.snd"}, true, 0, "", "", true, false, ""},  // only the second character
        {{"-sa", "tune.snd"}, true, 0, "", "", false, true, ""},
        {{"-a", "-A", "tune.snd"}, false, 1, "Illegal option : -A\n", "", false, false, ""},
        {{"-x", "tune.snd"}, false, 1, "Illegal option : -x\n", "", false, false, ""},
        {{"-", "tune.snd"}, false, 1, "Illegal option : -\n", "", false, false, ""},
        {{"a", "tune.snd"}, false, 1, "Illegal option : a\n", "", false, false, ""},
        {{"", "tune.snd"}, false, 1, "Illegal option : \n", "", false, false, ""},
        {{"tune.snd", "-a"}, false, 1, "Illegal option : tune.snd\n", "", false, false, ""},
        {{"-a", "-x", "-y", "tune.snd"}, false, 1, "Illegal option : -x\n", "", false, false, ""},
        {{"-a"}, false, 1, noOutput, "", false, false, ""},  // "-a" alone is the file name
        {{"-a", "-"}, true, 0, "", "", true, false, ""},  // so is a lone "-" in the last place
        // --help and --version only as the one argument; elsewhere as any other argument
        {{"--version"}, false, 0, version.c_str(), "", false, false, ""},
        {{"--help", "tune.snd"}, false, 1, "Illegal option : --help\n", "", false, false, ""},
        {{"-h", "tune.snd"}, false, 1, "Illegal option : -h\n", "", false, false, ""},
        {{"--version", "tune.snd"}, false, 1, "Illegal option : --version\n", "", false, false, ""},
        {{"-a", "--help"}, true, 0, "", "", true, false, ""},  // a tune named --help
        {{"-h"}, false, 1, noOutput, "", false, false, ""},
        // -o FILE takes the next argument, and every other rule of the command line stays.
        {{"-a", "-o", "out.wav", "tune.snd"}, true, 0, "", "", true, false, "out.wav"},
        {{"-o", "out.wav", "-a", "-s", "tune.snd"}, true, 0, "", "", true, true, "out.wav"},
        {{"-a", "-o", "first.wav", "-o", "second.vgm", "tune.snd"}, true, 0, "", "", true, false,
         "second.vgm"},
        {{"-a", "-o", "-s", "tune.snd"}, true, 0, "", "", true, false, "-s"},  // taken as it is
        // only the second character of -o counts too
        {{"-a", "-output", "out.wav", "tune.snd"}, true, 0, "", "", true, false, "out.wav"},
        {{"-a", "-o"}, false, 1, "", needsFile, false, false, ""},
        {{"-o"}, false, 1, "", needsFile, false, false, ""},
        // no tune's name: what is missing, and the usage
        {{"-a", "-o", "out.wav"}, false, 1, "", missingTune, false, false, ""},
        {{"-a", "-o", "", "tune.snd"}, false, 1, "", needsFile, false, false, ""},
        {{"-o", "out.wav", "tune.snd"}, false, 1, noOutput, "", false, false, ""},
        {{"-x", "-o", "out.wav", "tune.snd"}, false, 1, "Illegal option : -x\n", "", false, false,
         ""},
        {{"-a", "-o", "out.wav", "tune.snd", "-s"}, false, 1, "Illegal option : tune.snd\n", "",
         false, false, ""},
        // Long options other than play's stay illegal; one as the last argument is the tune.
        {{"-a", "--loops", "3", "tune.snd"}, false, 1, "Illegal option : --loops\n", "", false,
         false, ""},
        {{"-a", "--loop"}, true, 0, "", "", true, false, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Names the row in each failure below. The checks are EXPECT, so one bad row does not keep
        // the later ones from running.
        SCOPED_TRACE(typed(c.arguments));
        CommandLine result = parse(c.arguments);
        EXPECT_EQ(result.proceed, c.proceed);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.error, c.error);
        if (c.proceed) {
            EXPECT_EQ(result.options.adlibPlay, c.adlib);
            EXPECT_EQ(result.options.speakerPlay, c.speaker);
            EXPECT_EQ(result.options.fileName, c.arguments.back());
            // Empty when no -o was given; with several, the last one counts, so first.wav gives
            // way to second.vgm.
            EXPECT_EQ(result.options.outputFile, c.outputFile);
        }
    }
}

// A value may follow as the next argument or after "=", and the options may come in any order.
TEST(CommandLine, LongOptionsTakeTheirValuesAndRefuseOthersWithTheUsage) {
    using formats::OutputFormat;
    // The members after error have defaults, so that a refused row needs only its arguments and
    // its message.
    struct Case {
        std::vector<const char*> arguments;
        std::string error;  // empty: it proceeds
        // Stays empty unless --format is given: the parser does not fill in a format from the
        // output's extension.
        std::optional<OutputFormat> format = std::nullopt;
        // One bit for each part, part 1 the lowest: "1,3" gives 0b101, and "3,2,3" gives 0b110, as
        // a repeated part changes nothing. Without --parts all three bits are set.
        unsigned parts = 0;
        // 1 without --loop; the 0 here stands only in refused rows.
        int loops = 0;
        // Seconds as nanoseconds: 0.25 becomes 250'000'000. The longest fade, 3600 s, is 3.6e12
        // and needs the 64 bits.
        int64_t fade_ns = 0;
    };
    const std::string usage = kLongUsage;
    // What each says of a value it does not take, then the usage.
    const auto refusedParts = [&](const std::string& value) {
        // The value is quoted as typed, so "--parts=" ends in an empty pair of quotes. A trailing
        // comma is refused as well as a number out of range.
        return "play: --parts takes part numbers from 1 to 3 separated by commas (--parts 1,3), "
               "not '" +
               value + "'\n" + usage;
    };
    const auto refusedLoop = [&](const std::string& value) {
        // The rows try 0 and 10001, just outside the range, and a fraction; 10000 itself is
        // accepted.
        return "play: --loop takes a whole number of times from 1 to 10000, not '" + value + "'\n" +
               usage;
    };
    const auto refusedFade = [&](const std::string& value) {
        // "1e3" is refused though 1000 lies in the range, as exponents are not taken. "-1" is read
        // as the value of --fade, not as an option.
        return "play: --fade takes a number of seconds from 0 to 3600 (--fade 2.5), not '" + value +
               "'\n" + usage;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"-a", "t.snd"}, "", std::nullopt, 0b111, 1, 0},
        {{"-a", "--format", "flac", "-o", "-", "t.snd"}, "", OutputFormat::Flac, 0b111, 1, 0},
        {{"-a", "--format=vgm", "t.snd"}, "", OutputFormat::Vgm, 0b111, 1, 0},
        {{"-a", "--parts", "1,3", "t.snd"}, "", std::nullopt, 0b101, 1, 0},
        {{"-a", "--parts=2", "t.snd"}, "", std::nullopt, 0b010, 1, 0},
        {{"-a", "--parts", "3,2,3", "t.snd"}, "", std::nullopt, 0b110, 1, 0},
        {{"--loop", "3", "-a", "--fade", "2", "t.snd"}, "", std::nullopt, 0b111, 3, 2'000'000'000},
        {{"-a", "--fade=0.25", "t.snd"}, "", std::nullopt, 0b111, 1, 250'000'000},
        {{"-a", "--loop=10000", "--fade", "0", "t.snd"}, "", std::nullopt, 0b111, 10000, 0},
        {{"-a", "--format", "WAV", "t.snd"},
         "play: --format takes wav, flac, ogg, opus, mp3 or vgm, not 'WAV'\n" + usage},
        {{"-a", "--parts", "4", "t.snd"}, refusedParts("4")},
        {{"-a", "--parts", "1,", "t.snd"}, refusedParts("1,")},
        {{"-a", "--parts=", "t.snd"}, refusedParts("")},
        {{"-a", "--loop", "0", "t.snd"}, refusedLoop("0")},
        {{"-a", "--loop", "10001", "t.snd"}, refusedLoop("10001")},
        {{"-a", "--loop", "2.5", "t.snd"}, refusedLoop("2.5")},
        {{"-a", "--fade", "-1", "t.snd"}, refusedFade("-1")},
        {{"-a", "--fade", "1e3", "t.snd"}, refusedFade("1e3")},
        {{"-a", "--fade", "3600.5", "t.snd"}, refusedFade("3600.5")},
        // the value would be the tune's name: the tune is missing
        {{"-a", "--loop", "3"}, "play: no tune given after --loop 3\n" + usage},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(typed(c.arguments));
        const CommandLine result = parse(c.arguments);
        EXPECT_EQ(result.error, c.error);
        // Refusals in this table go to standard error alone, unlike "Illegal option", which the
        // first table expects on standard output.
        EXPECT_EQ(result.message, "");
        // An empty error stands for success, so it settles both whether play goes on and the exit
        // status.
        EXPECT_EQ(result.proceed, c.error.empty());
        EXPECT_EQ(result.exitStatus, c.error.empty() ? 0 : 1);
        if (!c.error.empty())
            continue;
        EXPECT_EQ(result.options.outputFormat, c.format);
        EXPECT_EQ(result.options.parts, c.parts);
        EXPECT_EQ(result.options.loops, c.loops);
        EXPECT_EQ(result.options.fade_ns, c.fade_ns);
        EXPECT_EQ(result.options.fileName, "t.snd");
    }
}

TEST(CommandLine, HelpListsEveryOptionAndOutputFormat) {
    const CommandLine help = parse({"--help"});
    EXPECT_FALSE(help.proceed);
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.error, "");
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix; text found further on would give npos.
    EXPECT_EQ(help.message.rfind("Usage: play [-a] [-s] [-o FILE] tune.snd\n", 0), 0u);
    // Every option and output format, and the long options each with an example.
    for (const char* item :
         {"-a ",  "-s ",          "-o FILE",       "--help",   "--version",
          ".wav", ".flac",        ".ogg (Vorbis)", ".opus",    ".mp3",
          ".vgm", "--format FMT", "--parts LIST",  "--loop N", "--fade SECONDS",
          "-o -", "--parts 1,3",  "--loop 3",      "--fade 2", "| sox -t wav -"}) {
        // The space in "-a " and "-s " keeps the "[-a] [-s]" of the usage line from passing for
        // the options' own entries.
        EXPECT_NE(help.message.find(item), std::string::npos) << item;
    }
}

}  // namespace
