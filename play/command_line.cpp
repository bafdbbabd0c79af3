#include "play/command_line.h"

namespace {

constexpr int kExitFailure = 1;

const char* const kUsage =
    "Usage: play filename\n"
    "\n-a  adlib/sound blaster\n"
    "-s  PC speaker\n";

CommandLine stop(std::string message) {
    CommandLine line;
    line.exitStatus = kExitFailure;
    line.message = std::move(message);
    return line;
}

CommandLine outputNeedsFile() {
    CommandLine line;
    line.exitStatus = kExitFailure;
    line.error = "play: -o needs a file name: play [-a] [-s] -o FILE tune.snd\n";
    return line;
}

CommandLine illegalOption(const char* argument) {
    return stop("Illegal option : " + std::string(argument) + "\n");
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
    if (argc <= 1) return stop(kUsage);
    CommandLine line;
    for (int opt = 1; opt != argc - 1; ++opt) {
        const char* argument = argv[opt];
        if (argument[0] != '-') return illegalOption(argument);
        switch (argument[1]) {
            case 'a': line.options.adlibPlay = true; break;
            case 's': line.options.speakerPlay = true; break;
            case 'o':  // takes the next argument, which must not be the tune's name
                if (opt + 1 >= argc - 1 || argv[opt + 1][0] == '\0') return outputNeedsFile();
                line.options.outputFile = argv[++opt];
                break;
            default: return illegalOption(argument);
        }
    }
    if (std::string(argv[argc - 1]) == "-o") return outputNeedsFile();
    if (!line.options.adlibPlay && !line.options.speakerPlay) {
        return stop("Must select either adlib/SB or PC speaker or both.\n");
    }
    line.options.fileName = argv[argc - 1];
    line.proceed = true;
    return line;
}
