/*
 * Runs the audio output against SDL's dummy driver, so no sound hardware is needed. Each test gets
 * a freshly opened, paused device, queues silence and watches how the queue count reacts to
 * starting, waiting and clearing.
 */
#include "host/sdl_audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using std::chrono::steady_clock;
constexpr int kRateHz = 48000;

double secondsSince(steady_clock::time_point start) {
    return std::chrono::duration<double>(steady_clock::now() - start).count();
}

class SdlAudioOnDummyDriver : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the open, since SDL picks its driver from this variable when audio is
        // initialised.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::string reason;
        audio_ = host::SdlAudio::open(kRateHz, reason);
        ASSERT_NE(audio_, nullptr) << reason;
    }
    void TearDown() override { unsetenv("SDL_AUDIODRIVER"); }

    void queueSilence(size_t count) {
        const std::vector<int16_t> silence(count, 0);
        audio_->queue(silence.data(), silence.size());
    }

    std::unique_ptr<host::SdlAudio> audio_;
};

TEST_F(SdlAudioOnDummyDriver, OpensPausedSoTheQueueCanBePrefilled) {
    EXPECT_FALSE(audio_->started());
    EXPECT_EQ(audio_->rateHz(), kRateHz);
    EXPECT_GT(audio_->layout().device_buffer_samples, 0);
    queueSilence(4800);
    // A running device would play 2400 samples in this time, half the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(audio_->queuedSamples(), 4800u) << "a paused device took samples";
}

TEST_F(SdlAudioOnDummyDriver, StartedDeviceTakesTheQueue) {
    queueSilence(4800);  // 100 ms
    audio_->start();
    const auto start = steady_clock::now();
    while (audio_->queuedSamples() > 0)
        ASSERT_LT(secondsSince(start), 3.0) << "never taken";
    // The bound is below the 100 ms queued because a device takes samples a buffer at a time,
    // ahead of playing them.
    EXPECT_GT(secondsSince(start), 0.04) << "taken faster than it plays";
}

TEST_F(SdlAudioOnDummyDriver, ClearDropsEverythingAndPauses) {
    // One second of sound, far more than could play before the clear, so an empty queue is the
    // work of clear().
    queueSilence(48000);
    audio_->start();
    audio_->clear();
    EXPECT_EQ(audio_->queuedSamples(), 0u);
    EXPECT_FALSE(audio_->started());
}

}  // namespace
