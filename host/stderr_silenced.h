#pragma once
// A descriptor pointed at /dev/null for a while. Standard error is kept away from the terminal
// while an audio library starts up: the ALSA, PulseAudio and SDL libraries write their
// complaints straight to fd 2, and play reports a failure in one line of its own.
#include <fcntl.h>
#include <unistd.h>

namespace host {

// Points fd at /dev/null, opened with open_flags, for as long as it lives, then gives fd
// back what it had. Where fd cannot be kept or /dev/null opened, fd stays as it is.
class OnDevNull {
public:
    OnDevNull(int fd, int open_flags) : fd_(fd), saved_fd_(dup(fd)) {
        const int null_fd = ::open("/dev/null", open_flags | O_CLOEXEC);
        if (saved_fd_ >= 0 && null_fd >= 0)
            dup2(null_fd, fd_);
        if (null_fd >= 0)
            close(null_fd);
    }
    ~OnDevNull() {
        if (saved_fd_ < 0)
            return;
        dup2(saved_fd_, fd_);
        close(saved_fd_);
    }
    OnDevNull(const OnDevNull&) = delete;
    OnDevNull& operator=(const OnDevNull&) = delete;

private:
    int fd_;
    int saved_fd_;
};

class StderrSilenced : public OnDevNull {
public:
    StderrSilenced() : OnDevNull(STDERR_FILENO, O_WRONLY) {}
};

}  // namespace host
