#pragma once
// One status line on standard error while a tune plays or renders, e.g.
//   "  0:12 / 3:45  A4 E3 C3  press a key to stop"      (live)
//   "  rendering 0:12 / 3:45  (5%)  A4 E3 C3"           (to a file)
// with the note each part is sounding when a note source is set ("-" for a rest or a
// silent channel), redrawn a few times a second of wall time, not on every pass, and wiped
// at the end with a carriage return and clear-to-end-of-line (under TERM=dumb, which has no
// such control, with a carriage return and spaces). It is shortened to fit the terminal's
// width, read at each redraw, so it never wraps onto a new line. When the stream is not a
// terminal nothing is ever written, so logs and pipes see only the programs' fixed
// messages. It is drawn only while this process is in the terminal's foreground, so a
// run in the background never writes over the shell's prompt, and a signal that ends the
// process wipes it first (see signals/last_words.h), as Ctrl-Z does before the process
// stops (see signals/suspend_words.h): once continued in the foreground it is drawn again
// at the next update. The live line says "press a key to stop" only while a key can stop
// the run.
#include "machine/software_pc.h"
#include "signals/last_words.h"
#include "signals/suspend_words.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace host {

// m:ss, or h:mm:ss from an hour on; seconds are truncated.
std::string formatPlayTime(machine::Nanoseconds time);

class StatusLine {
public:
    enum class Mode { Live, Render };
    using WallClock = std::function<std::chrono::steady_clock::time_point()>;
    // The names of the notes sounding at an elapsed time, one per part shown.
    using NoteSource = std::function<std::vector<std::string>(machine::Nanoseconds)>;
    // Whether a key stops the run now.
    using KeysStop = std::function<bool()>;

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
    // Names the sounding notes on the line from now on.
    void setNoteSource(NoteSource notes) { notes_ = std::move(notes); }
    // Tells the live line whether a key stops the run; by default, while standard input is
    // a terminal this process is in the foreground of (where the live machine reads keys).
    void setKeysStop(KeysStop keys_stop) { keys_stop_ = std::move(keys_stop); }

    bool enabled() const { return enabled_; }
    // The text of the line for an elapsed time, without the control characters, in at most
    // columns - 1 characters (the last column stays free, so no terminal wraps; 0: no limit).
    std::string text(machine::Nanoseconds elapsed, int columns = 0) const;

    // The line for a mode, times and notes (none: no notes part), in the longest form that
    // fits columns as text() does: it drops the key hint (if there is one), then the
    // spacing, then the total time and the notes, and at last cuts what is left.
    static std::string format(Mode mode, machine::Nanoseconds elapsed, machine::Nanoseconds total,
                              const std::vector<std::string>& notes, int columns,
                              bool key_hint = true);

private:
    std::FILE* stream_;
    Mode mode_;
    machine::Nanoseconds total_;
    bool enabled_;
    WallClock wall_clock_;
    NoteSource notes_;
    KeysStop keys_stop_;
    bool plain_;                                      // TERM=dumb: carriage returns and spaces only
    std::unique_ptr<signals::LastWords> last_words_;  // while enabled: wipe the line first
    std::unique_ptr<signals::SuspendWords> suspend_words_;  // and before Ctrl-Z stops us
    bool shown_ = false;
    size_t shown_length_ = 0;
    std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace host
