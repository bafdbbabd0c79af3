#pragma once
// One status line on standard error while a tune plays or renders, e.g.
//   "  0:12 / 3:45  press a key to stop"      (live)
//   "  rendering 0:12 / 3:45  (5%)"           (to a file)
// redrawn a few times a second of wall time, not on every pass, and wiped at the end with
// a carriage return and clear-to-end-of-line. When the stream is not a terminal nothing is
// ever written, so logs and pipes see only the programs' fixed messages.
#include "machine/software_pc.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace host {

// m:ss, or h:mm:ss from an hour on; seconds are truncated.
std::string formatPlayTime(machine::Nanoseconds time);

class StatusLine {
public:
    enum class Mode { Live, Render };
    using WallClock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds kRedrawInterval{250};

    // Draws on stream only if it is a terminal (or, for tests, if force_terminal).
    StatusLine(std::FILE* stream, Mode mode, machine::Nanoseconds total,
               bool force_terminal = false, WallClock wall_clock = std::chrono::steady_clock::now);
    ~StatusLine();  // clears the line if it is still shown
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    // Elapsed emulated time; draws at most once per kRedrawInterval of wall time.
    void update(machine::Nanoseconds elapsed);
    // Wipes the line; later updates draw it again.
    void clear();

    bool enabled() const { return enabled_; }
    // The text of the line for an elapsed time, without the control characters.
    std::string text(machine::Nanoseconds elapsed) const;

private:
    std::FILE* stream_;
    Mode mode_;
    machine::Nanoseconds total_;
    bool enabled_;
    WallClock wall_clock_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace host
