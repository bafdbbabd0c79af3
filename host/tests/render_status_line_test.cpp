/*
 * Pins down the exact text and terminal bytes of a one-line play-time display. The plain test
 * covers the time format; the others build a StatusLine on a temporary stream and a clock the
 * fixture owns, then compare either the text it returns or the bytes that reached the stream. Time
 * in the music is passed to each call, while wall time moves only when a test adds to it, so
 * redraw counts do not depend on the speed of the machine.
 */
#include "host/status_line.h"

#include <gtest/gtest.h>

#include <string>

namespace host {
namespace {

constexpr machine::Nanoseconds kSecond = 1'000'000'000;

TEST(PlayTime, MinutesAndSecondsThenHours) {
    struct Case {
        machine::Nanoseconds time;
        const char* text;
    };
    // The longest time is 44 days and 61 seconds: 44 * 24 = 1056 hours plus 1:01, so hours run on
    // without turning into days. A negative time reads as zero.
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
    void SetUp() override {
        stream_ = std::tmpfile();
        ASSERT_NE(stream_, nullptr);
    }
    void TearDown() override { std::fclose(stream_); }

    // The stream position stands at the end, so ftell gives the size. The last seek puts it back
    // there, which lets a test write more after reading.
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

    StatusLine::WallClock clock() {
        // The lambda captures the fixture, not the value, so a line built earlier sees later
        // changes to wall_.
        return [this] { return std::chrono::steady_clock::time_point(wall_); };
    }

    std::FILE* stream_ = nullptr;
    std::chrono::milliseconds wall_{1000};
};

TEST_F(StatusLineTest, LiveLineShowsTimesAndHowToStop) {
    StatusLine line(stream_, StatusLine::Mode::Live, 225 * kSecond, true, clock());
    EXPECT_EQ(line.text(12 * kSecond), "  0:12 / 3:45  press a key to stop");
}

TEST_F(StatusLineTest, RenderLineShowsProgress) {
    StatusLine line(stream_, StatusLine::Mode::Render, 200 * kSecond, true, clock());
    EXPECT_EQ(line.text(10 * kSecond), "  rendering 0:10 / 3:20  (5%)");
    EXPECT_EQ(line.text(200 * kSecond), "  rendering 3:20 / 3:20  (100%)");
    // A total of zero must give 100% instead of a division by zero.
    StatusLine empty(stream_, StatusLine::Mode::Render, 0, true, clock());
    EXPECT_EQ(empty.text(0), "  rendering 0:00 / 0:00  (100%)");
}

TEST_F(StatusLineTest, RedrawsAFewTimesASecondNotOnEveryPass) {
    StatusLine line(stream_, StatusLine::Mode::Live, 60 * kSecond, true, clock());
    // A second of passes of 18 ms with the wall clock keeping pace: 4 draws, not 56.
    for (int pass = 1; pass <= 56; ++pass) {
        line.update(pass * 18'000'000);
        // The clock moves after the update, so the last pass sees 55 * 18 = 990 ms gone.
        wall_ += std::chrono::milliseconds(18);
    }
    std::string out = written();
    size_t draws = 0;
    for (size_t at = out.find("\r\033[K"); at != std::string::npos;
         at = out.find("\r\033[K", at + 1)) {
        ++draws;
    }
    EXPECT_EQ(draws, 4u);
    // The erase sequence is 4 bytes and the text 34; the first update draws at once, at 18 ms,
    // which still reads 0:00.
    EXPECT_EQ(out.substr(0, 4 + 34), "\r\033[K  0:00 / 1:00  press a key to stop");
}

TEST_F(StatusLineTest, ClearWipesTheLineOnce) {
    {
        StatusLine line(stream_, StatusLine::Mode::Render, 60 * kSecond, true, clock());
        line.update(kSecond);
        line.clear();
        line.clear();
    }  // and the destructor has nothing left to clear
    // One second of 60 is 1.67%, cut down to 1%.
    EXPECT_EQ(written(), "\r\033[K  rendering 0:01 / 1:00  (1%)\r\033[K");
}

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
            // Ten seconds pass in total, so the limit on redraws cannot be what keeps the stream
            // empty.
            wall_ += std::chrono::milliseconds(100);
        }
        line.clear();
    }
    EXPECT_EQ(written(), "");
}

}  // namespace
}  // namespace host
