// The -o FILE option of the player's command line: it takes the next argument, and every
// other rule of the command line stays.
#include "play/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Puts the program name in front as argv[0], so a case lists only what the user types: {"-a",
// "-o"} arrives with a count of 3. The vector is a copy, so the case table stays unchanged. No
// null pointer follows the last argument, so parsing must go by the count.
CommandLine parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "play");
    return parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

TEST(RenderCommandLine, OutputOptionCases) {
    struct Case {
        std::vector<const char*> arguments;
        bool proceed;
        const char* message;  // standard output
        const char* error;    // standard error
        // Compared only when proceed is true, so "" in a refused case checks nothing.
        const char* output_file;
    };
    const char* const needs_file = "play: -o needs a file name: play [-a] [-s] -o FILE tune.snd\n";
    const char* const no_output = "Must select either adlib/SB or PC speaker or both.\n";
    // Some rows pin which rule wins: a lone -o reports the missing file name, not the missing -a
    // or -s. With -s after tune.snd, the tune is no longer last and is refused as an option.
    const std::vector<Case> cases = {
        {{"-a", "-o", "out.wav", "tune.snd"}, true, "", "", "out.wav"},
        {{"-o", "out.wav", "-a", "-s", "tune.snd"}, true, "", "", "out.wav"},
        {{"-a", "-o", "first.wav", "-o", "second.vgm", "tune.snd"}, true, "", "", "second.vgm"},
        {{"-a", "-o", "-s", "tune.snd"}, true, "", "", "-s"},  // the value is taken as it is
        {{"-a", "-output", "out.wav", "tune.snd"},
         true,
         "",
         "",
         "out.wav"},                             // the second character
        {{"-a", "tune.snd"}, true, "", "", ""},  // no -o: live play
        {{"-a", "-o"}, false, "", needs_file, ""},
        {{"-o"}, false, "", needs_file, ""},
        {{"-a", "-o", "out.wav"}, false, "", needs_file, ""},  // the tune's name is missing
        {{"-a", "-o", "", "tune.snd"}, false, "", needs_file, ""},
        {{"-o", "out.wav", "tune.snd"}, false, no_output, "", ""},
        {{"-x", "-o", "out.wav", "tune.snd"}, false, "Illegal option : -x\n", "", ""},
        {{"-a", "-o", "out.wav", "tune.snd", "-s"}, false, "Illegal option : tune.snd\n", "", ""},
    };
    for (const Case& c : cases) {
        // Names the failing case, since all cases share the same checks.
        std::string line;
        for (const char* argument : c.arguments)
            line += std::string(" ") + argument;
        CommandLine result = parse(c.arguments);
        EXPECT_EQ(result.proceed, c.proceed) << "play" << line;
        EXPECT_EQ(result.message, c.message) << "play" << line;
        EXPECT_EQ(result.error, c.error) << "play" << line;
        // A refusal exits with 1 even when its text goes to standard output, as no_output does.
        EXPECT_EQ(result.exitStatus, c.proceed ? 0 : 1) << "play" << line;
        if (c.proceed) {
            EXPECT_EQ(result.options.outputFile, c.output_file) << "play" << line;
            EXPECT_EQ(result.options.fileName, "tune.snd") << "play" << line;
        }
    }
}

}  // namespace
