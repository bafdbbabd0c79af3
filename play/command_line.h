#pragma once
// The player's command line: play [-a] [-s] filename. The file name is the last argument;
// every argument before it must be an option, of which only the second character counts,
// or one of the long options --format FMT, --parts LIST, --loop N and --fade SECONDS (each
// also as --name=VALUE). --help or --version as the only argument prints the help or the
// version and exits 0.
#include "formats/output_format.h"
#include "play/play_settings.h"

#include <optional>
#include <string>

struct PlayOptions {
    bool adlibPlay = false;
    bool speakerPlay = false;
    std::string fileName;
    std::string outputFile;  // -o FILE: render into FILE instead of playing ("-": stdout)
    std::optional<formats::OutputFormat> outputFormat;  // --format FMT
    unsigned parts = kAllParts;
    int loops = 1;
    int64_t fade_ns = 0;

    PlaySettings settings() const { return {adlibPlay, speakerPlay, parts, loops, fade_ns}; }
};

struct CommandLine {
    bool proceed = false;  // false: print message and exit with exitStatus
    int exitStatus = 0;
    std::string message;  // for standard output
    std::string error;    // for standard error
    PlayOptions options;
};

CommandLine parseCommandLine(int argc, const char* const* argv);
