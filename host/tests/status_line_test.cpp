/*
 * Checks the one-line play and render display by comparing both the strings it composes and the
 * exact bytes it sends. Most tests write to a temporary file through a fixture whose wall clock
 * moves only when the test moves it, so redraw timing does not depend on real time. Two time
 * scales run side by side: the play time passed to update() or text() decides what is shown, the
 * wall clock decides whether a draw is due. The last test swaps the file for a pseudo-terminal,
 * because the width of the line comes from the terminal's own window size.
 */
#include "host/status_line.h"

#include "testsupport/pseudo_terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

constexpr machine::Nanoseconds kSecond = 1'000'000'000;

// Hours are not folded into days: 44 days are 44 * 24 = 1056 hours, and the 61 seconds on top give
// 1056:01:01. The hours field appears only from 3600 seconds on, and a negative time shows as
// zero.
TEST(PlayTime, MinutesAndSecondsThenHours) {
    struct Case {
        machine::Nanoseconds time;
        const char* text;
    };
    const Case cases[] = {
        {0, "0:00"},
        {kSecond - 1, "0:00"},  // truncated, never ahead of the music
        {kSecond, "0:01"},
        {59 * kSecond, "0:59"},
        {60 * kSecond, "1:00"},
        {225 * kSecond + kSecond / 2, "3:45"},
        {3599 * kSecond, "59:59"},
        {3600 * kSecond, "1:00:00"},
        {int64_t{44} * 86400 * kSecond + 61 * kSecond, "1056:01:01"},
        {-kSecond, "0:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatPlayTime(c.time), c.text) << c.time << " ns";
}

// A stream whose bytes the test reads back, and a wall clock that it moves by hand.
class StatusLineTest : public testing::Test {
protected:
    // Set anew before each test because setenv() lasts for the whole process: without it the
    // "dumb" that one test sets would change the bytes the later ones expect.
    void SetUp() override {
        setenv("TERM", "xterm", 1);  // a terminal that clears to the end of a line
        stream_ = std::tmpfile();
        ASSERT_NE(stream_, nullptr);
    }
    void TearDown() override { std::fclose(stream_); }

    // The size comes from the write position, so the stream must stand at its end on entry.
    // Reading moves it, hence the seek back: later output then appends instead of overwriting, and
    // C asks for a repositioning between a read and a write on one stream anyway.
    std::string written() {
        std::fflush(stream_);
        long size = std::ftell(stream_);
        std::string bytes(static_cast<size_t>(size), '\0');
        std::rewind(stream_);
        size_t got = std::fread(bytes.data(), 1, bytes.size(), stream_);
        bytes.resize(got);
        std::fseek(stream_, 0, SEEK_END);
        return bytes;
    }

    // The closure holds the fixture and reads wall_ at each call, so moving wall_ after a line has
    // been built is seen by that line.
    StatusLine::WallClock clock() {
        return [this] { return std::chrono::steady_clock::time_point(wall_); };
    }

    std::FILE* stream_ = nullptr;
    std::chrono::milliseconds wall_{1000};
};

// The hint only while a key can stop the run.
TEST_F(StatusLineTest, LiveLineShowsTimesAndHowToStop) {
    // The true switches the line on although the stream is a plain file. With false the stream
    // itself decides: off for the temporary file, on for the pseudo-terminal further down.
    StatusLine line(stream_, StatusLine::Mode::Live, 225 * kSecond, true, clock());
    bool keys_stop = true;
    // Captured by reference: the predicate is asked again for each text, so flipping the flag
    // takes the hint away without building a new line.
    line.setKeysStop([&] { return keys_stop; });
    EXPECT_EQ(line.text(12 * kSecond), "  0:12 / 3:45  press a key to stop");
    keys_stop = false;
    EXPECT_EQ(line.text(12 * kSecond), "  0:12 / 3:45");
}

// TERM=dumb has no clear-to-end-of-line: carriage returns and spaces do its work.
TEST_F(StatusLineTest, APlainTerminalGetsCarriageReturnsAndSpacesOnly) {
    setenv("TERM", "dumb", 1);
    {
        StatusLine line(stream_, StatusLine::Mode::Render, 60 * kSecond, true, clock());
        line.update(59 * kSecond);
        // The play time stays at 0:59 in all three updates; moving the wall clock by one interval
        // is what makes the next draw due.
        wall_ += StatusLine::kRedrawInterval;
        line.setNoteSource([](machine::Nanoseconds) { return std::vector<std::string>{"A4"}; });
        line.update(59 * kSecond);
        wall_ += StatusLine::kRedrawInterval;
        line.setNoteSource(nullptr);
        line.update(59 * kSecond);  // shorter than the line before
    }
    const std::string first = "  rendering 0:59 / 1:00  (98%)";
    // 59 of 60 seconds is 98.3%, cut to 98. The third draw ends in four spaces that cover the "
    // A4" of the second. The destructor then blanks only the 30 columns of the last text, since
    // those four are blank already, and returns to column 0.
    EXPECT_EQ(written(), "\r" + first + "\r" + first + "  A4" + "\r" + first + "    " + "\r" +
                             std::string(first.size(), ' ') + "\r");
}

TEST_F(StatusLineTest, RenderLineShowsProgress) {
    StatusLine line(stream_, StatusLine::Mode::Render, 200 * kSecond, true, clock());
    EXPECT_EQ(line.text(10 * kSecond), "  rendering 0:10 / 3:20  (5%)");
    EXPECT_EQ(line.text(200 * kSecond), "  rendering 3:20 / 3:20  (100%)");
    // A total of zero counts as complete, so no percentage is divided by it.
    StatusLine empty(stream_, StatusLine::Mode::Render, 0, true, clock());
    EXPECT_EQ(empty.text(0), "  rendering 0:00 / 0:00  (100%)");
}

TEST_F(StatusLineTest, RedrawsAFewTimesASecondNotOnEveryPass) {
    StatusLine line(stream_, StatusLine::Mode::Live, 60 * kSecond, true, clock());
    line.setKeysStop([] { return true; });
    // A second of passes of 18 ms with the wall clock keeping pace: 4 draws, not 56.
    for (int pass = 1; pass <= 56; ++pass) {
        // The product is computed in int: 56 * 18,000,000 is about 1.0e9, but from pass 120 on it
        // would exceed a 32-bit int. The clock moves after the update, so the last pass comes 55 *
        // 18 = 990 ms after the first.
        line.update(pass * 18'000'000);
        wall_ += std::chrono::milliseconds(18);
    }
    std::string out = written();
    size_t draws = 0;
    // Each draw opens with this sequence. They are counted while the line still exists, as its
    // destructor would add one more.
    for (size_t at = out.find("\r\033[K"); at != std::string::npos;
         at = out.find("\r\033[K", at + 1)) {
        ++draws;
    }
    EXPECT_EQ(draws, 4u);
    // Four bytes of return and clear, then the 34 characters of the first text. The first draw is
    // due at once, at 18 ms of play time.
    EXPECT_EQ(out.substr(0, 4 + 34), "\r\033[K  0:00 / 1:00  press a key to stop");
}

TEST_F(StatusLineTest, ClearWipesTheLineOnce) {
    {
        StatusLine line(stream_, StatusLine::Mode::Render, 60 * kSecond, true, clock());
        line.update(kSecond);
        line.clear();
        line.clear();
    }  // and the destructor has nothing left to clear
    EXPECT_EQ(written(), "\r\033[K  rendering 0:01 / 1:00  (1%)\r\033[K");
}

// The assertion on the size keeps size() - 4 from wrapping round when nothing was written.
TEST_F(StatusLineTest, TheDestructorClearsALineStillShown) {
    {
        StatusLine line(stream_, StatusLine::Mode::Live, 60 * kSecond, true, clock());
        line.update(2 * kSecond);
    }
    std::string out = written();
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out.substr(out.size() - 4), "\r\033[K");
}

TEST_F(StatusLineTest, NothingAtAllWhenTheStreamIsNotATerminal) {
    {
        StatusLine line(stream_, StatusLine::Mode::Live, 60 * kSecond, false, clock());
        EXPECT_FALSE(line.enabled());
        for (int pass = 0; pass < 100; ++pass) {
            line.update(pass * 18'000'000);
            // Ten seconds of wall time pass in all, so the silence cannot come from the limit on
            // redraws.
            wall_ += std::chrono::milliseconds(100);
        }
        line.clear();
    }
    EXPECT_EQ(written(), "");
}

TEST(StatusLineFormat, NamesTheNotesAndFitsTheWidth) {
    using Mode = StatusLine::Mode;
    const std::vector<std::string> three = {"A4", "F#3", "-"};
    const std::vector<std::string> speaker = {"C#5"};
    struct Case {
        Mode mode;
        std::vector<std::string> notes;
        int columns;
        const char* text;
    };
    // Zero columns means no limit; otherwise the text must be shorter than the width. The full
    // Live text has 44 characters, so it needs 45 columns, and at 44 the hint goes, leaving 23. At
    // 20 the spacing tightens to 18 characters, at 18 the total goes too, then the notes, and at 4
    // the time itself is cut to three. Render gives up the word "rendering" first and keeps the
    // percentage longest.
    const Case cases[] = {
        {Mode::Live, three, 0, "  0:12 / 3:45  A4 F#3 -  press a key to stop"},
        {Mode::Live, three, 45, "  0:12 / 3:45  A4 F#3 -  press a key to stop"},
        {Mode::Live, three, 44, "  0:12 / 3:45  A4 F#3 -"},  // the last column stays free
        {Mode::Live, three, 28, "  0:12 / 3:45  A4 F#3 -"},
        {Mode::Live, three, 20, "0:12/3:45 A4 F#3 -"},
        {Mode::Live, three, 18, "0:12 A4 F#3 -"},
        {Mode::Live, three, 10, "0:12"},
        {Mode::Live, three, 4, "0:1"},
        {Mode::Live, three, 1, ""},
        {Mode::Live, speaker, 80, "  0:12 / 3:45  C#5  press a key to stop"},
        {Mode::Live, {}, 80, "  0:12 / 3:45  press a key to stop"},
        {Mode::Render, three, 0, "  rendering 0:12 / 3:45  (5%)  A4 F#3 -"},
        {Mode::Render, three, 38, "  0:12 / 3:45  (5%)  A4 F#3 -"},
        {Mode::Render, three, 28, "0:12/3:45 5% A4 F#3 -"},
        {Mode::Render, three, 16, "5% A4 F#3 -"},
        {Mode::Render, three, 8, "5%"},
        {Mode::Render, {}, 28, "  0:12 / 3:45  (5%)"},
    };
    for (const Case& c : cases) {
        std::string text =
            StatusLine::format(c.mode, 12 * kSecond, 225 * kSecond, c.notes, c.columns);
        EXPECT_EQ(text, c.text) << c.columns << " columns";
        if (c.columns > 0) {
            EXPECT_LT(text.size(), static_cast<size_t>(c.columns));
        }
    }
}

TEST_F(StatusLineTest, ShowsTheNotesItsSourceNamesForTheTimeShown) {
    StatusLine line(stream_, StatusLine::Mode::Live, 60 * kSecond, true, clock());
    line.setKeysStop([] { return true; });
    line.setNoteSource([](machine::Nanoseconds at) {
        return std::vector<std::string>{at < 2 * kSecond ? "A4" : "B4", "-", "C3"};
    });
    EXPECT_EQ(line.text(kSecond), "  0:01 / 1:00  A4 - C3  press a key to stop");
    // Past the 2 second mark the source answers B4 instead of A4: the notes are asked for the same
    // play time that is drawn.
    line.update(3 * kSecond);
    EXPECT_EQ(written(), "\r\033[K  0:03 / 1:00  B4 - C3  press a key to stop");
}

void setColumns(int fd, int columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    ASSERT_EQ(ioctl(fd, TIOCSWINSZ, &size), 0);
}

// What the terminal got, cut into the runs of text between carriage returns, new lines and
// clear-to-end-of-line sequences: each is what one line of the screen shows.
std::vector<std::string> screenLines(int master) {
    std::string bytes;
    char buffer[4096];
    ssize_t got;
    // Ends only when a read finds nothing, so the master must be non-blocking before this is
    // called.
    while ((got = read(master, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<size_t>(got));
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes.compare(i, 3, "\033[K") == 0) {
            // Two here and one from the loop step over the three bytes of the sequence.
            i += 2;
        } else if (bytes[i] == '\r' || bytes[i] == '\n') {
            lines.emplace_back();
        } else {
            lines.back() += bytes[i];
        }
    }
    return lines;
}

TEST(StatusLineOnATerminal, NeverWrapsAndFollowsAResize) {
    setenv("TERM", "xterm", 1);
    testsupport::Pty pty;
    ASSERT_GE(pty.slave, 0);
    // A duplicate, so that fclose() at the end leaves the descriptor held by pty open.
    std::FILE* stream = fdopen(dup(pty.slave), "w");
    ASSERT_NE(stream, nullptr);
    std::chrono::milliseconds wall{0};
    {
        StatusLine line(stream, StatusLine::Mode::Live, 3600 * kSecond, false,
                        [&] { return std::chrono::steady_clock::time_point(wall); });
        ASSERT_TRUE(line.enabled());
        line.setKeysStop([] { return true; });
        line.setNoteSource([](machine::Nanoseconds) {
            return std::vector<std::string>{"C#5", "F#3", "G#2"};
        });
        // Set after the line was built: the width has to be looked up again at later draws, not
        // kept from construction.
        setColumns(pty.slave, 28);
        for (int draw = 0; draw < 20; ++draw) {
            line.update(draw * 100 * kSecond);
            wall += StatusLine::kRedrawInterval;
        }
        std::fflush(stream);
        ASSERT_EQ(fcntl(pty.master, F_SETFL, O_NONBLOCK), 0);
        std::vector<std::string> narrow = screenLines(pty.master);
        size_t longest = 0;
        for (const std::string& text : narrow) {
            EXPECT_LT(text.size(), 28u) << '"' << text << '"';
            longest = std::max(longest, text.size());
        }
        // The spaced text, "  0:00 / 1:00:00  C#5 F#3 G#2", has 29 characters and does not fit 28
        // columns; the tight one has 24.
        EXPECT_GT(longest, 20u);  // it is shortened, not blank

        setColumns(pty.slave, 80);
        line.update(3000 * kSecond);
        std::fflush(stream);
        std::vector<std::string> wide = screenLines(pty.master);
        ASSERT_FALSE(wide.empty());
        EXPECT_EQ(wide.back(), "  50:00 / 1:00:00  C#5 F#3 G#2  press a key to stop");
    }
    // Closed only after the inner block, because the line's destructor still writes to the stream.
    std::fclose(stream);
}

}  // namespace
}  // namespace host
