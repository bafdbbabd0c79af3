#pragma once
// Keeps standard error away from the terminal while an audio library starts up: the ALSA,
// PulseAudio and SDL libraries write their complaints straight to fd 2, and play reports a
// failure in one line of its own.
#include <fcntl.h>
#include <unistd.h>

namespace host {

class StderrSilenced {
public:
    StderrSilenced() {
        saved_fd_ = dup(STDERR_FILENO);
        const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_fd_ >= 0 && null_fd >= 0)
            dup2(null_fd, STDERR_FILENO);
        if (null_fd >= 0)
            close(null_fd);
    }
    ~StderrSilenced() {
        if (saved_fd_ < 0)
            return;
        dup2(saved_fd_, STDERR_FILENO);
        close(saved_fd_);
    }
    StderrSilenced(const StderrSilenced&) = delete;
    StderrSilenced& operator=(const StderrSilenced&) = delete;

private:
    int saved_fd_;
};

}  // namespace host
