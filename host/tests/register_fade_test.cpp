#include "host/register_fade.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

constexpr machine::Nanoseconds kSecond = 1'000'000'000;

struct Log final : machine::RegisterWriteObserver {
    std::vector<std::string> writes;
    void registerWritten(machine::Nanoseconds at, uint8_t reg, uint8_t value) override {
        char text[32];
        std::snprintf(text, sizeof text, "%lld %02X=%02X", static_cast<long long>(at), reg, value);
        writes.emplace_back(text);
    }
};

TEST(RegisterFade, StepsFollowTheRaisedCosineInDecibels) {
    Log log;
    const RegisterFade fade(log, 10 * kSecond, 12 * kSecond);
    EXPECT_EQ(fade.stepsAt(0), 0);
    EXPECT_EQ(fade.stepsAt(10 * kSecond), 0);
    EXPECT_EQ(fade.stepsAt(11 * kSecond), 8) << "half the amplitude: 6.02 dB in 0.75 dB steps";
    EXPECT_EQ(fade.stepsAt(12 * kSecond), 63);
    EXPECT_EQ(fade.stepsAt(20 * kSecond), 63);
    int last = 0;
    for (machine::Nanoseconds at = 10 * kSecond; at <= 12 * kSecond; at += kSecond / 100) {
        EXPECT_GE(fade.stepsAt(at), last) << at;
        last = fade.stepsAt(at);
    }
}

TEST(RegisterFade, OnlyTheOperatorsThatReachTheOutputAreFadedAndOnlyWhenTheyChange) {
    Log log;
    RegisterFade fade(log, 10 * kSecond, 12 * kSecond);
    fade.registerWritten(0, 0x40, 0x10);  // channel 0's modulator: FM mode, not heard
    fade.registerWritten(0, 0x43, 0x85);  // its carrier, key scaling in the top bits
    fade.registerWritten(0, 0xC1, 0x01);  // channel 1 additive: both operators heard
    fade.registerWritten(0, 0x41, 0x00);
    fade.registerWritten(0, 0xA0, 0x44);             // not a level: passed on as it is
    fade.timePassed(5 * kSecond);                    // before the fade: nothing to add
    fade.timePassed(11 * kSecond);                   // 8 steps down
    fade.timePassed(11 * kSecond);                   // no change, no write
    fade.registerWritten(11 * kSecond, 0x43, 0x00);  // a level written in the fade is faded
    fade.timePassed(13 * kSecond);                   // past its end: the most attenuation
    const std::vector<std::string> expected = {
        "0 40=10",           "0 43=85",           "0 C1=01",           "0 41=00",
        "0 A0=44",
        "11000000000 41=08",  // in register order
        "11000000000 43=8D", "11000000000 43=08", "13000000000 41=3F", "13000000000 43=3F",
    };
    EXPECT_EQ(log.writes, expected);
}

}  // namespace
}  // namespace host
