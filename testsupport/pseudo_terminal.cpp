#include "testsupport/pseudo_terminal.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace testsupport {

Pty::Pty() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        master = slave = -1;
}

Pty::~Pty() {
    if (master >= 0)
        close(master);
    if (slave >= 0)
        close(slave);
}

termios settingsOf(int fd) {
    termios settings{};
    tcgetattr(fd, &settings);
    return settings;
}

std::string settingsDifferences(const termios& a, const termios& b) {
    std::string out;
    if (a.c_iflag != b.c_iflag)
        out += "c_iflag ";
    if (a.c_oflag != b.c_oflag)
        out += "c_oflag ";
    if (a.c_cflag != b.c_cflag)
        out += "c_cflag ";
    if (a.c_lflag != b.c_lflag)
        out += "c_lflag ";
    if (std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) != 0)
        out += "c_cc ";
    return out;
}

int waitingBytes(int fd) {
    int count = -1;
    ioctl(fd, FIONREAD, &count);
    return count;
}

}  // namespace testsupport
