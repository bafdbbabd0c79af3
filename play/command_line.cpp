#include "play/command_line.h"

#include "version.h"

namespace {

constexpr int kExitFailure = 1;

const char* const kUsage = "Usage: play filename\n"
                           "\n-a  adlib/sound blaster\n"
                           "-s  PC speaker\n";

const char* const kHelp =
    "Usage: play [-a] [-s] [-o FILE] tune.snd\n"
    "\n"
    "Plays an SND tune on an emulated FM chip and/or PC speaker, or writes it to FILE.\n"
    "\n"
    "  -a         play the three parts on the FM chip (AdLib / Sound Blaster)\n"
    "  -s         play part 1 on the PC speaker\n"
    "  -o FILE    write to FILE instead of playing; its extension picks the format:\n"
    "             .wav, .flac, .ogg (Vorbis), .opus or .mp3 for the sound,\n"
    "             .vgm for the FM chip's register writes (needs -a)\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "At least one of -a and -s is needed; options come before the tune's name.\n"
    "Playback stops when the first part ends, at any key, or on Ctrl-C.\n"
    "See play(1).\n";

CommandLine information(std::string message) {
    CommandLine line;
    line.exitStatus = 0;
    line.message = std::move(message);
    return line;
}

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
    if (argc <= 1)
        return stop(kUsage);
    // Only as the one argument: anywhere else they are what any argument is there, an
    // illegal option or the tune's name.
    const std::string only = argc == 2 ? argv[1] : "";
    if (only == "--help")
        return information(kHelp);
    if (only == "--version")
        return information(std::string("play ") + kProjectVersion + "\n");
    CommandLine line;
    for (int opt = 1; opt != argc - 1; ++opt) {
        const char* argument = argv[opt];
        if (argument[0] != '-')
            return illegalOption(argument);
        switch (argument[1]) {
        case 'a':
            line.options.adlibPlay = true;
            break;
        case 's':
            line.options.speakerPlay = true;
            break;
        case 'o':  // takes the next argument, which must not be the tune's name
            if (opt + 1 >= argc - 1 || argv[opt + 1][0] == '\0')
                return outputNeedsFile();
            line.options.outputFile = argv[++opt];
            break;
        default:
            return illegalOption(argument);
        }
    }
    if (std::string(argv[argc - 1]) == "-o")
        return outputNeedsFile();
    if (!line.options.adlibPlay && !line.options.speakerPlay) {
        return stop("Must select either adlib/SB or PC speaker or both.\n");
    }
    line.options.fileName = argv[argc - 1];
    line.proceed = true;
    return line;
}
