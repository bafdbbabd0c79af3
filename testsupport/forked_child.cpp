#include "testsupport/forked_child.h"

#include "testsupport/spawned_program.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

namespace testsupport {
namespace {

// Forks a child, without core files, that exits with what body returns; -1 (with the
// failure added) when there is none.
pid_t startChild(const std::function<int()>& body) {
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t child = fork();
    if (child == 0) {
        forbidCoreFiles();
        _exit(body());
    }
    if (child < 0)
        ADD_FAILURE() << "no child process";
    return child;
}

int waitFor(pid_t child) {
    int status = -1;
    if (child > 0) {
        EXPECT_EQ(waitpid(child, &status, 0), child);
    }
    return status;
}

}  // namespace

int inChild(const std::function<int()>& body) {
    return waitFor(startChild(body));
}

ChildEnding endingOfChild(const std::function<int(int words_fd)>& body) {
    int words[2];
    if (pipe(words) != 0) {
        ADD_FAILURE() << "no pipe for the child's words";
        return {};
    }
    const pid_t child = startChild([&] {
        close(words[0]);
        return body(words[1]);
    });
    close(words[1]);
    // Read while the child runs, so that it never waits on a full pipe; the end of the file
    // comes when it has ended.
    ChildEnding ending;
    char buffer[4096];
    for (ssize_t got; (got = read(words[0], buffer, sizeof buffer)) > 0;)
        ending.said.append(buffer, static_cast<size_t>(got));
    close(words[0]);
    ending.status = waitFor(child);
    return ending;
}

SignalHandler handlerOf(int signal_number) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler;
}

}  // namespace testsupport
