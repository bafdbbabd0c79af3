#include "host/status_line.h"

#include <unistd.h>

#include <algorithm>

namespace host {

namespace {

constexpr const char* kClearLine = "\r\033[K";

}  // namespace

std::string formatPlayTime(machine::Nanoseconds time) {
    int64_t seconds = time > 0 ? time / 1'000'000'000 : 0;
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

std::string StatusLine::text(machine::Nanoseconds elapsed) const {
    std::string times = formatPlayTime(elapsed) + " / " + formatPlayTime(total_);
    if (mode_ == Mode::Live)
        return "  " + times + "  press a key to stop";
    int percent =
        total_ > 0 ? static_cast<int>(std::min<int64_t>(elapsed * 100 / total_, 100)) : 100;
    return "  rendering " + times + "  (" + std::to_string(percent) + "%)";
}

void StatusLine::update(machine::Nanoseconds elapsed) {
    if (!enabled_)
        return;
    auto now = wall_clock_();
    if (shown_ && now - last_draw_ < kRedrawInterval)
        return;
    last_draw_ = now;
    shown_ = true;
    std::fprintf(stream_, "%s%s", kClearLine, text(elapsed).c_str());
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
