#pragma once
// Code under test run in a forked child, for what acts on a whole process: signals, their
// handlers, dying by one.
#include <functional>
#include <string>

namespace testsupport {

// Runs body in a child process that writes no core file and returns the child's wait
// status; what body returns is the child's exit status.
int inChild(const std::function<int()>& body);

// What a child wrote to the descriptor it was given, and how it ended.
struct ChildEnding {
    std::string said;
    int status = -1;  // the child's wait status
};

// Runs body as inChild() does, given the write end of a pipe (for a signal handler to write
// to), and reads all that the child writes there while it runs, however much that is.
ChildEnding endingOfChild(const std::function<int(int words_fd)>& body);

// The handler signal_number has in this process now (or SIG_DFL, SIG_IGN).
using SignalHandler = void (*)(int);
SignalHandler handlerOf(int signal_number);

}  // namespace testsupport
