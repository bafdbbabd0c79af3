#include "play/command_line.h"

#include "version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

CommandLine parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "play");
    return parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CommandLine, Cases) {
    struct Case {
        std::vector<const char*> arguments;
        bool proceed;
        int exitStatus;
        const char* message;  // standard output
        const char* error;    // standard error
        bool adlib, speaker;
        const char* outputFile;
    };
    const char* const usage = "Usage: play filename\n\n-a  adlib/sound blaster\n-s  PC speaker\n";
    const char* const noOutput = "Must select either adlib/SB or PC speaker or both.\n";
    const char* const needsFile = "play: -o needs a file name: play [-a] [-s] -o FILE tune.snd\n";
    const std::string version = std::string("play ") + kProjectVersion + "\n";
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
        {{"-a", "-o", "out.wav"}, false, 1, "", needsFile, false, false, ""},  // no tune's name
        {{"-a", "-o", "", "tune.snd"}, false, 1, "", needsFile, false, false, ""},
        {{"-o", "out.wav", "tune.snd"}, false, 1, noOutput, "", false, false, ""},
        {{"-x", "-o", "out.wav", "tune.snd"}, false, 1, "Illegal option : -x\n", "", false, false,
         ""},
        {{"-a", "-o", "out.wav", "tune.snd", "-s"}, false, 1, "Illegal option : tune.snd\n", "",
         false, false, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string line = "play";
        for (const char* argument : c.arguments)
            line += std::string(" ") + argument;
        SCOPED_TRACE(line);
        CommandLine result = parse(c.arguments);
        EXPECT_EQ(result.proceed, c.proceed);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.error, c.error);
        if (c.proceed) {
            EXPECT_EQ(result.options.adlibPlay, c.adlib);
            EXPECT_EQ(result.options.speakerPlay, c.speaker);
            EXPECT_EQ(result.options.fileName, c.arguments.back());
            EXPECT_EQ(result.options.outputFile, c.outputFile);
        }
    }
}

TEST(CommandLine, HelpListsEveryOptionAndOutputFormat) {
    const CommandLine help = parse({"--help"});
    EXPECT_FALSE(help.proceed);
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.error, "");
    EXPECT_EQ(help.message.rfind("Usage: play [-a] [-s] [-o FILE] tune.snd\n", 0), 0u);
    for (const char* item : {"-a ", "-s ", "-o FILE", "--help", "--version", ".wav", ".flac",
                             ".ogg (Vorbis)", ".opus", ".mp3", ".vgm"}) {
        EXPECT_NE(help.message.find(item), std::string::npos) << item;
    }
}

}  // namespace
