#pragma once
// The ways a user starts play with a signal that would stop it ignored: nohup, a shell that
// ignores SIGINT for the job it runs, or one without job control, whose jobs ignore Ctrl-Z
// and the stops for touching the terminal from the background.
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
        {"SIGTSTP ignored",
         {"/bin/sh", "-c", "trap '' TSTP; exec \"$0\" \"$@\"", program},
         SIGTSTP},
        {"SIGTTOU ignored",
         {"/bin/sh", "-c", "trap '' TTOU; exec \"$0\" \"$@\"", program},
         SIGTTOU},
    };
}
