#include "host/status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

constexpr const char* kClearLine = "\r\033[K";

// A terminal whose foreground is another process group: the shell's, or another job's. A
// terminal that is not ours to control (tcgetpgrp() fails) has no foreground for us.
bool inBackground(int fd) {
    const pid_t foreground = tcgetpgrp(fd);
    return foreground != -1 && foreground != getpgrp();
}

bool plainTerminal() {
    const char* term = std::getenv("TERM");
    return term != nullptr && std::strcmp(term, "dumb") == 0;
}

// Keys stop the run only where the live machine reads them: standard input is the terminal
// whose foreground this process is in. A terminal that is not the controlling one (as under
// 'su -c', which starts a session of its own) has no foreground for us, so keys do nothing.
bool keysStopByDefault() {
    return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

// The bytes that wipe the line shown now, for a process that dies with it on the screen;
// the last words read only these.
struct ShownLine {
    volatile std::sig_atomic_t fd = -1;  // -1: none shown
    char wipe[1024] = {};
    volatile std::sig_atomic_t length = 0;
};
ShownLine shown_line;

void wipeShownLine() {
    const int fd = shown_line.fd;
    if (fd < 0 || inBackground(fd))
        return;
    shown_line.fd = -1;
    [[maybe_unused]] const ssize_t written = write(fd, shown_line.wipe, size_t(shown_line.length));
}

// What wipes a line of length characters: clear-to-end-of-line, or spaces over it.
std::string wipeFor(bool plain, size_t length) {
    return plain ? "\r" + std::string(length, ' ') + "\r" : kClearLine;
}

void noteShown(int fd, const std::string& wipe) {
    shown_line.fd = -1;
    const size_t length = std::min(wipe.size(), sizeof shown_line.wipe);
    std::memcpy(shown_line.wipe, wipe.data(), length);
    shown_line.length = static_cast<std::sig_atomic_t>(length);
    shown_line.fd = fd;
}

// The terminal's width in columns, or 0 when it does not say.
int terminalColumns(std::FILE* stream) {
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// The forms of a line, longest first.
std::vector<std::string> lineForms(StatusLine::Mode mode, const std::string& elapsed,
                                   const std::string& total, int percent, const std::string& notes,
                                   bool key_hint) {
    const std::string times = elapsed + " / " + total;
    const std::string notes_after = notes.empty() ? "" : "  " + notes;
    const std::string note_after = notes.empty() ? "" : " " + notes;
    if (mode == StatusLine::Mode::Live) {
        std::vector<std::string> forms = {"  " + times + notes_after,
                                          elapsed + "/" + total + note_after, elapsed + note_after,
                                          elapsed};
        if (key_hint)
            forms.insert(forms.begin(), "  " + times + notes_after + "  press a key to stop");
        return forms;
    }
    const std::string progress = std::to_string(percent) + "%";
    return {"  rendering " + times + "  (" + progress + ")" + notes_after,
            "  " + times + "  (" + progress + ")" + notes_after,
            elapsed + "/" + total + " " + progress + note_after, progress + note_after, progress};
}

}  // namespace

std::string formatPlayTime(machine::Nanoseconds time) {
    int64_t seconds = time > 0 ? time / machine::kNanosecondsPerSecond : 0;
    char text[32];
    if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(seconds / 60),
                      static_cast<int>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                      static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    }
    return text;
}

StatusLine::StatusLine(std::FILE* stream, Mode mode, machine::Nanoseconds total,
                       bool force_terminal, WallClock wall_clock)
    : stream_(stream), mode_(mode), total_(total),
      enabled_(force_terminal || isatty(fileno(stream)) == 1), wall_clock_(std::move(wall_clock)),
      keys_stop_(keysStopByDefault), plain_(plainTerminal()) {
    if (enabled_) {
        last_words_ = std::make_unique<signals::LastWords>(wipeShownLine);
        suspend_words_ = std::make_unique<signals::SuspendWords>(wipeShownLine);
    }
}

StatusLine::~StatusLine() {
    clear();
}

std::string StatusLine::format(Mode mode, machine::Nanoseconds elapsed, machine::Nanoseconds total,
                               const std::vector<std::string>& notes, int columns, bool key_hint) {
    int percent = total > 0 ? static_cast<int>(std::min<int64_t>(elapsed * 100 / total, 100)) : 100;
    std::vector<std::string> forms = lineForms(mode, formatPlayTime(elapsed), formatPlayTime(total),
                                               percent, joined(notes), key_hint);
    if (columns <= 0)
        return forms.front();
    const size_t room = static_cast<size_t>(columns - 1);
    for (const std::string& form : forms) {
        if (form.size() <= room)
            return form;
    }
    return forms.back().substr(0, room);
}

std::string StatusLine::text(machine::Nanoseconds elapsed, int columns) const {
    return format(mode_, elapsed, total_, notes_ ? notes_(elapsed) : std::vector<std::string>{},
                  columns, keys_stop_ && keys_stop_());
}

void StatusLine::update(machine::Nanoseconds elapsed) {
    if (!enabled_)
        return;
    const int fd = fileno(stream_);
    // In the background the line would land on the shell's prompt; what was shown before
    // is the shell's to overwrite now.
    if (inBackground(fd)) {
        shown_ = false;
        shown_line.fd = -1;
        return;
    }
    auto now = wall_clock_();
    if (shown_ && now - last_draw_ < kRedrawInterval)
        return;
    last_draw_ = now;
    const std::string line = text(elapsed, terminalColumns(stream_));
    // A plain terminal cannot clear the rest of the line: spaces cover a longer line before.
    const std::string cover =
        plain_ && shown_length_ > line.size() ? std::string(shown_length_ - line.size(), ' ') : "";
    shown_ = true;
    shown_length_ = line.size();
    noteShown(fd, wipeFor(plain_, shown_length_ + cover.size()));
    std::fprintf(stream_, "%s%s%s", plain_ ? "\r" : kClearLine, line.c_str(), cover.c_str());
    std::fflush(stream_);
}

void StatusLine::clear() {
    if (!shown_)
        return;
    shown_ = false;
    shown_line.fd = -1;
    if (inBackground(fileno(stream_)))
        return;
    std::fputs(wipeFor(plain_, shown_length_).c_str(), stream_);
    std::fflush(stream_);
}

}  // namespace host
