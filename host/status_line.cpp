#include "host/status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace host {

namespace {

constexpr const char* kClearLine = "\r\033[K";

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
                                   const std::string& total, int percent,
                                   const std::string& notes) {
    const std::string times = elapsed + " / " + total;
    const std::string notes_after = notes.empty() ? "" : "  " + notes;
    const std::string note_after = notes.empty() ? "" : " " + notes;
    if (mode == StatusLine::Mode::Live) {
        return {"  " + times + notes_after + "  press a key to stop", "  " + times + notes_after,
                elapsed + "/" + total + note_after, elapsed + note_after, elapsed};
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
      enabled_(force_terminal || isatty(fileno(stream)) == 1), wall_clock_(std::move(wall_clock)) {}

StatusLine::~StatusLine() {
    clear();
}

std::string StatusLine::format(Mode mode, machine::Nanoseconds elapsed, machine::Nanoseconds total,
                               const std::vector<std::string>& notes, int columns) {
    int percent = total > 0 ? static_cast<int>(std::min<int64_t>(elapsed * 100 / total, 100)) : 100;
    std::vector<std::string> forms =
        lineForms(mode, formatPlayTime(elapsed), formatPlayTime(total), percent, joined(notes));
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
                  columns);
}

void StatusLine::update(machine::Nanoseconds elapsed) {
    if (!enabled_)
        return;
    auto now = wall_clock_();
    if (shown_ && now - last_draw_ < kRedrawInterval)
        return;
    last_draw_ = now;
    shown_ = true;
    std::fprintf(stream_, "%s%s", kClearLine, text(elapsed, terminalColumns(stream_)).c_str());
    std::fflush(stream_);
}

void StatusLine::clear() {
    if (!shown_)
        return;
    shown_ = false;
    std::fputs(kClearLine, stream_);
    std::fflush(stream_);
}

}  // namespace host
