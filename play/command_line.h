#pragma once
// The player's command line: play [-a] [-s] filename. The file name is the last argument;
// every argument before it must be an option, of which only the second character counts.
// --help or --version as the only argument prints the help or the version and exits 0.
#include <string>

struct PlayOptions {
    bool adlibPlay = false;
    bool speakerPlay = false;
    std::string fileName;
    std::string outputFile;  // -o FILE: render into FILE instead of playing
};

struct CommandLine {
    bool proceed = false;  // false: print message and exit with exitStatus
    int exitStatus = 0;
    std::string message;  // for standard output
    std::string error;    // for standard error
    PlayOptions options;
};

CommandLine parseCommandLine(int argc, const char* const* argv);
