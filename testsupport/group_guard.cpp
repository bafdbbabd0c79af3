// group-guard GROUP: the member BackgroundProgram leaves in a program's process group. Its
// standard input is a pipe whose only writer is the test (or bench) that started the program:
// once the test has ended, however it ended (by SIGKILL too), the pipe ends and the guard
// kills the whole group, so that children the program left behind go with it. It is a program
// of its own, so that a kill by the test's name (pkill -x, pkill -f, killall) leaves it, and
// none of the test's memory or signal handlers comes with it.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

int main(int argc, char** argv) {
    char* end = nullptr;
    const long group = argc == 2 ? std::strtol(argv[1], &end, 10) : 0;
    if (group <= 1 || *end != '\0')
        return 2;
    // The test waits for this first process only; the guard is its child, so no child of the
    // test: whoever kills the test's tree misses it. Its membership of the group also keeps
    // the group's id from being reused while it lives.
    const pid_t guard = fork();
    if (guard != 0)
        return guard > 0 ? 0 : 1;
    char byte = 0;
    while (read(0, &byte, 1) < 0 && errno == EINTR) {
    }
    kill(-static_cast<pid_t>(group), SIGKILL);
    return 0;
}
