#include "host/live_machine.h"

#include "host/sdl_audio.h"
#include "host/terminal.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace host {
namespace {

using machine::Nanoseconds;
using WallClock = std::chrono::steady_clock;

constexpr Nanoseconds kNanosPerSecond = 1'000'000'000;
constexpr Nanoseconds kNanosPerMs = 1'000'000;

// Emulated time may run this far ahead of what the device has taken. A register write is
// heard at most bound + device buffer later (30 + 10.7 ms with the usual buffer); when a
// delay returns the queue still holds roughly bound - one device buffer, ample time to
// compute a pass (live_bench prints the lowest level seen). A device that insists on a
// larger buffer gets a larger bound, since it takes a whole buffer from the queue at once.
constexpr Nanoseconds kSmallestBacklogBound = 30 * kNanosPerMs;
constexpr Nanoseconds kBacklogBeyondBuffer = 20 * kNanosPerMs;
// The longest span rendered before waiting for the device: a player's pass fits in one.
constexpr Nanoseconds kLongestSlice = 20 * kNanosPerMs;
// Renders smaller than this, asked for by a clock read, are not worth a queue call.
constexpr Nanoseconds kSmallestClockRender = 1 * kNanosPerMs;
// A device that stops taking audio must not stop the program: past these limits the
// pacing falls back to the wall clock, and an overgrown queue is dropped.
constexpr auto kStallAllowance = std::chrono::milliseconds(50);
constexpr auto kStallTimeout = std::chrono::milliseconds(100);
constexpr Nanoseconds kLargestBacklog = 500 * kNanosPerMs;
// drain() waits for the queue plus this much before giving up.
constexpr auto kDrainAllowance = std::chrono::milliseconds(1000);
constexpr auto kIdleClockSleep = std::chrono::milliseconds(1);
constexpr auto kWakeMargin = std::chrono::milliseconds(2);

class QueueSink final : public machine::AudioSink {
public:
    explicit QueueSink(SdlAudio& audio) : audio_(audio) {}
    void writeSamples(const int16_t* samples, size_t count) override {
        audio_.queue(samples, count);
    }

private:
    SdlAudio& audio_;
};

class SdlLiveMachine final : public LiveMachine {
public:
    explicit SdlLiveMachine(std::unique_ptr<SdlAudio> audio)
        : audio_(std::move(audio)), sink_(*audio_), pc_(&sink_, audio_->rateHz()),
          terminal_(STDIN_FILENO),
          device_buffer_(samplesToNanos(static_cast<size_t>(audio_->deviceBufferSamples()))),
          backlog_bound_(std::max(kSmallestBacklogBound, device_buffer_ + kBacklogBeyondBuffer)),
          last_render_(WallClock::now()) {}

    ~SdlLiveMachine() override { terminal_.restore(stopped_early_); }

    void writePort(uint16_t port, uint8_t value) override { pc_.writePort(port, value); }
    uint8_t readPort(uint16_t port) override { return pc_.readPort(port); }
    void speakerOn(uint16_t pit_divisor) override { pc_.speakerOn(pit_divisor); }
    void speakerOff() override { pc_.speakerOff(); }
    void setSoundObservers(machine::RegisterWriteObserver* fm,
                           machine::SpeakerObserver* speaker) override {
        pc_.setRegisterWriteObserver(fm);
        pc_.setSpeakerObserver(speaker);
    }

    // Long delays go in slices, each paced, so the queue stays near its bound.
    void delayMs(uint16_t delay_ms) override {
        for (Nanoseconds left = delay_ms * kNanosPerMs; left > 0; left -= kLongestSlice) {
            const Nanoseconds slice = std::min(left, kLongestSlice);
            render(slice);
            waitForBacklogUnderBound(std::chrono::nanoseconds(slice) + kStallAllowance);
        }
        if (time_listener_)
            time_listener_(pc_.now());
    }

    bool keyWaiting() override { return terminal_.keyWaiting(); }

    // Reading the clock lets emulated time catch up with what the device has played, so a
    // loop that waits on the clock sees it rise at the wall clock's pace.
    int32_t clockTicks() override {
        const Nanoseconds room = backlog_bound_ - backlog();
        if (room >= kSmallestClockRender) {
            render(room);
        } else if (WallClock::now() - last_render_ > kStallTimeout) {
            render(std::chrono::duration_cast<std::chrono::nanoseconds>(WallClock::now() -
                                                                        last_render_)
                       .count());
        } else {
            std::this_thread::sleep_for(kIdleClockSleep);
        }
        return pc_.clockTicks();
    }

    void stopNow() override {
        audio_->clear();
        stopped_early_ = true;
        terminal_.restore(true);
    }

    void drain() override {
        if (stopped_early_)
            return;
        const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::nanoseconds(backlog())) +
                             kDrainAllowance;
        const bool played_out = audio_->drain(timeout, [this] { return terminal_.keyWaiting(); });
        if (!played_out)
            stopNow();
    }

    int stoppingSignal() const override { return terminal_.stoppingSignal(); }

    void setTimeListener(std::function<void(Nanoseconds)> listener) override {
        time_listener_ = std::move(listener);
    }

    Nanoseconds outputLatency() const override { return backlog() + device_buffer_; }

private:
    Nanoseconds samplesToNanos(size_t samples) const {
        return static_cast<Nanoseconds>(samples) * kNanosPerSecond / audio_->rateHz();
    }
    Nanoseconds backlog() const { return samplesToNanos(audio_->queuedSamples()); }

    // Renders span into the queue and starts the device once the queue is pre-filled.
    void render(Nanoseconds span) {
        pc_.advance(span);
        last_render_ = WallClock::now();
        const Nanoseconds queued = backlog();
        if (queued > kLargestBacklog)
            audio_->clear();  // the device is not taking audio
        // After stopNow() the device stays silent, whatever is rendered later.
        if (!audio_->started() && !stopped_early_ && queued >= backlog_bound_)
            audio_->start();
    }

    // Sleeps (never spins) while the device plays the queue down to its bound; gives up
    // after max_wait so a stalled device cannot hang playback.
    void waitForBacklogUnderBound(std::chrono::nanoseconds max_wait) {
        if (!audio_->started())
            return;  // still pre-filling
        const auto deadline = WallClock::now() + max_wait;
        for (;;) {
            const Nanoseconds excess = backlog() - backlog_bound_;
            if (excess <= 0)
                return;
            const auto now = WallClock::now();
            if (now >= deadline)
                return;
            // The device takes the queue a buffer at a time, so the excess may still be
            // there when it is due; a short margin saves some extra wake-ups without
            // letting the queue run low.
            const auto nap = std::chrono::nanoseconds(excess) + kWakeMargin;
            std::this_thread::sleep_for(std::min<WallClock::duration>(nap, deadline - now));
        }
    }

    std::unique_ptr<SdlAudio> audio_;
    QueueSink sink_;
    machine::SoftwarePc pc_;
    Terminal terminal_;
    const Nanoseconds device_buffer_;
    const Nanoseconds backlog_bound_;
    WallClock::time_point last_render_;
    std::function<void(Nanoseconds)> time_listener_;
    bool stopped_early_ = false;
};

}  // namespace

std::unique_ptr<LiveMachine> openLiveMachine(std::string& reason) {
    auto audio = SdlAudio::open(machine::kOutputRateHz, reason);
    if (!audio)
        return nullptr;
    return std::make_unique<SdlLiveMachine>(std::move(audio));
}

}  // namespace host
