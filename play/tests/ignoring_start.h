#pragma once
// The ways a user starts play with a stop signal ignored: nohup, or a shell that ignores
// SIGINT for the job it runs.
#include <csignal>
#include <string>
#include <vector>

struct IgnoringStart {
    const char* name;
    std::vector<std::string> command;  // runs the program with the signal ignored
    int signal_number;
};

inline std::vector<IgnoringStart> ignoringStarts(const std::string& program) {
    return {
        {"nohup, SIGHUP", {"/usr/bin/nohup", program}, SIGHUP},
        {"SIGINT ignored", {"/bin/sh", "-c", "trap '' INT; exec \"$0\" \"$@\"", program}, SIGINT},
    };
}
