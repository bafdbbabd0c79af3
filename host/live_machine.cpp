#include "host/live_machine.h"

#include "host/terminal.h"
#include "machine/ending_fade.h"
#include "signals/suspend_words.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace host {
namespace {

using machine::Nanoseconds;
using WallClock = std::chrono::steady_clock;

// The queue is filled up to the lead, then the machine sleeps until the device has taken
// it down to the refill level (the device's buffer and the reserve the output asks for):
// one wake-up per burst instead of one per pass. What a device took and plays later (a
// sound server's sink) counts in what is heard, not here: the reserve is for the device's
// next take. The lead costs nothing audible: a stop drops the queue, and only the device's
// buffer plays on. The device starts as soon as the queue holds the refill level, as much
// as it holds at every refill (so a late wake-up leaves no gap then either), or as soon as
// it holds the output's own start level where that is less; the rest of the lead is
// rendered at once after: the first sound comes a burst's rendering sooner (and the rest
// of the refill level's, where the start level is less).
constexpr Nanoseconds kBurst = 150 * machine::kNanosecondsPerMillisecond;
// A device that stops taking audio must not stop the program: a wait ends at most this
// long after the device should have played the queue down, so emulated time then moves on
// at the wall clock's pace, and a queue grown past the largest backlog is dropped. A device
// that still takes audio, only late (a sound server starting its stream takes about a
// second, a loaded machine falls behind), sets the pace instead: it counts as stalled only
// once it has taken nothing for kStallTimeout.
constexpr auto kStallAllowance = std::chrono::milliseconds(100);
constexpr auto kStallTimeout = std::chrono::milliseconds(2000);
constexpr Nanoseconds kLargestBacklog = 1000 * machine::kNanosecondsPerMillisecond;
// Top-ups smaller than this, asked for by a clock read, are not worth a queue call.
constexpr Nanoseconds kSmallestClockRender = 1 * machine::kNanosecondsPerMillisecond;
// drain() waits for the queue plus this much before giving up.
constexpr auto kDrainAllowance = std::chrono::milliseconds(1000);
// When the queue has run dry the device still holds up to one buffer, and the sound
// server behind it a little more; this much extra wait lets the tail be heard.
constexpr int kDrainTailBuffers = 2;
// The device takes the queue a buffer at a time, so a level may be reached a little after
// it is due; waking this much later saves a second wake-up.
constexpr auto kWakeMargin = std::chrono::milliseconds(2);
constexpr auto kLateLookInterval = std::chrono::milliseconds(10);
constexpr Nanoseconds kWakeMarginNs = std::chrono::nanoseconds(kWakeMargin).count();

class QueueSink final : public machine::AudioSink {
public:
    explicit QueueSink(AudioOutput& audio) : audio_(audio) {}
    void writeSamples(const int16_t* samples, size_t count) override {
        audio_.queue(samples, count);
    }

private:
    AudioOutput& audio_;
};

class QueuedLiveMachine final : public LiveMachine {
public:
    // The software PC renders into fade_, which is made after it but written to only once
    // time moves on.
    QueuedLiveMachine(std::unique_ptr<AudioOutput> audio, LiveClock clock)
        : LiveMachine(&fade_, audio->rateHz()), clock_(std::move(clock)), audio_(std::move(audio)),
          sink_(*audio_), fade_(sink_, audio_->rateHz()), terminal_(STDIN_FILENO),
          device_buffer_(samplesToNanos(audio_->layout().device_buffer_samples)),
          refill_level_(device_buffer_ + samplesToNanos(audio_->layout().reserve_samples)),
          start_level_(audio_->layout().start_samples > 0
                           ? std::min(refill_level_, samplesToNanos(audio_->layout().start_samples))
                           : refill_level_),
          lead_(refill_level_ + kBurst), largest_backlog_(std::max(kLargestBacklog, 2 * lead_)) {}

    ~QueuedLiveMachine() override { terminal_.restore(stopped_early_); }

    // Renders at once while the queue is short of the lead; long delays go in bursts, so
    // the queue never holds much more than the lead.
    void delayMs(uint16_t delay_ms) override {
        for (Nanoseconds left = delay_ms * machine::kNanosecondsPerMillisecond; left > 0;
             left -= kBurst) {
            render(std::min(left, kBurst));
            if (pacing() && backlog() >= lead_)
                waitForRoom();
        }
        tellTime(heardTime());
    }

    bool keyWaiting() override { return keyOrStopSignal(); }

    // A clock read tops the queue up to the lead, first sleeping until there is room for a
    // burst: a loop that waits on the clock sees it rise at the wall clock's pace.
    int32_t clockTicks() override {
        if (stopped_early_) {
            render(kBurst);  // nothing is heard any more; time only has to move on
            return pc_.clockTicks();
        }
        if (pacing() && backlog() > refill_level_ && waitForRoom() == Woken::TimedOut) {
            render(kBurst);  // the device takes nothing: the wall clock paces
            return pc_.clockTicks();
        }
        const Nanoseconds room = lead_ - backlog();
        if (room >= kSmallestClockRender)
            render(room);
        return pc_.clockTicks();
    }

    void stopNow() override {
        audio_->clear();
        fade_.drop();
        stopped_early_ = true;
        terminal_.restore(true);
    }

    void drain() override {
        if (stopped_early_)
            return;
        // The sound still in the resampler goes out, its last 5 ms faded to zero: no click.
        pc_.advanceByLatency();
        fade_.finish();
        if (!audio_->started())
            startDevice();  // a tune shorter than the start level
        const auto deadline = clock_.now() + std::chrono::nanoseconds(unheard()) + kDrainAllowance;
        audio_->finishQueue();  // from here the queue counts down to the last sample heard
        if (sleepUntilAtMost(&QueuedLiveMachine::unheard, 0, deadline) != Woken::Ready) {
            stopNow();
            return;
        }
        const auto tail = std::chrono::nanoseconds(device_buffer_ * kDrainTailBuffers);
        if (!sleepUnlessKey(clock_.now() + tail)) {
            stopNow();
            return;
        }
        audio_->pause();
    }

    int stoppingSignal() const override { return terminal_.stoppingSignal(); }

    Nanoseconds outputLatency() const override { return unheard() + device_buffer_; }

private:
    enum class Woken { Ready, Key, TimedOut };

    Nanoseconds samplesToNanos(int64_t samples) const {
        return static_cast<Nanoseconds>(samples) * machine::kNanosecondsPerSecond /
               audio_->rateHz();
    }
    // Rendered and not yet taken by the device: the queue and what the fade holds back. The
    // refills are planned by it.
    Nanoseconds backlog() const {
        return samplesToNanos(static_cast<int64_t>(audio_->queuedSamples() + fade_.heldSamples()));
    }
    // Rendered and not yet heard, but for the device's buffer: the backlog, and what a device
    // that plays what it takes a while later has taken and not yet played.
    Nanoseconds unheard() const {
        return samplesToNanos(static_cast<int64_t>(audio_->unheardSamples() + fade_.heldSamples()));
    }
    bool pacing() const { return audio_->started() && !stopped_early_; }

    // Renders span into the queue; starts the device once the queue is pre-filled to the
    // start level, also after an overgrown queue was dropped.
    void render(Nanoseconds span) {
        pc_.advance(span);
        if (audio_->started())
            refill_due_ += std::chrono::nanoseconds(span);
        if (backlog() > largest_backlog_)
            audio_->clear();        // the device is not taking audio
        last_backlog_ = backlog();  // what the device takes from here on is progress
        // After stopNow() the device stays silent, whatever is rendered later.
        if (!audio_->started() && !stopped_early_ && backlog() >= start_level_)
            startDevice();
    }

    void startDevice() {
        if (last_progress_ == WallClock::time_point{})
            last_progress_ = clock_.now();  // the first start-up counts as progress
        audio_->start();
        noteRefillDue();
    }

    // True while the device has taken audio within kStallTimeout.
    bool deviceTakesAudio(WallClock::time_point now) {
        const Nanoseconds queued = backlog();
        if (queued < last_backlog_)
            last_progress_ = now;
        last_backlog_ = queued;
        return now - last_progress_ < kStallTimeout;
    }

    // When a device playing at its rate has the queue down to the refill level.
    void noteRefillDue() {
        refill_due_ = clock_.now() + std::chrono::nanoseconds(backlog() - refill_level_);
    }

    // Sleeps while the device plays the queue down to the refill level. A key or a stop
    // signal ends it at once; a device that stopped taking audio ends it a little after
    // the level was due.
    Woken waitForRoom() {
        const Woken woken = sleepUntilAtMost(&QueuedLiveMachine::backlog, refill_level_,
                                             refill_due_ + kStallAllowance);
        if (woken == Woken::Ready)
            noteRefillDue();
        // From here the wall clock sets the pace: a long wait for a late device is not
        // made up for by rendering what it did not take at once.
        if (woken == Woken::TimedOut)
            refill_due_ = std::max(refill_due_, clock_.now() - kStallAllowance);
        return woken;
    }

    // Sleeps until what is counted (the backlog, or what is unheard) is down to level.
    Woken sleepUntilAtMost(Nanoseconds (QueuedLiveMachine::*counted)() const, Nanoseconds level,
                           WallClock::time_point deadline) {
        for (;;) {
            if (keyOrStopSignal())
                return Woken::Key;
            // The device takes a whole buffer at a time, and a sound server's play position
            // is an estimate: within a buffer (or the wake margin) of the level, the next
            // take is as good as done, and a second wake-up for it is saved.
            const Nanoseconds excess = (this->*counted)() - level;
            if (excess <= 0 ||
                (level > 0 && excess < std::max<Nanoseconds>(device_buffer_, kWakeMarginNs)))
                return Woken::Ready;
            const auto now = clock_.now();
            const bool late = now >= deadline;
            if (late && !deviceTakesAudio(now))
                return Woken::TimedOut;
            const auto nap = std::chrono::nanoseconds(excess) + kWakeMargin;
            // Once late, the device is looked at again every buffer (or every few ms where
            // the buffer is dropped by a stop and so counts as none).
            const WallClock::duration late_look = std::max<WallClock::duration>(
                std::chrono::nanoseconds(device_buffer_), kLateLookInterval);
            sleepUnlessInput(late ? std::min<WallClock::duration>(nap, late_look)
                                  : std::min<WallClock::duration>(nap, deadline - now));
        }
    }

    // False if a key or a stop signal came first.
    bool sleepUnlessKey(WallClock::time_point until) {
        for (;;) {
            if (keyOrStopSignal())
                return false;
            const auto now = clock_.now();
            if (now >= until)
                return true;
            sleepUnlessInput(until - now);
        }
    }

    // Acts on a Ctrl-Z first: the emulated PC stops with the process, so the sound pauses
    // where it is (nothing plays on while we are stopped) and goes on from there once we
    // are continued, paced from then on, with nothing rendered to make up for the stop.
    bool keyOrStopSignal() {
        if (suspend_.pending()) {
            const bool sounding = audio_->started();
            suspend_.suspendNow(
                [&] {
                    if (sounding)
                        audio_->pause();
                },
                [&] {
                    if (!sounding)
                        return;
                    audio_->start();
                    last_progress_ = clock_.now();
                    last_backlog_ = backlog();
                    noteRefillDue();
                });
        }
        return terminal_.keyWaiting();
    }

    // Sleeps for span, or until a stop signal or Ctrl-Z comes or (in the foreground, where
    // keys count) a key is typed.
    void sleepUnlessInput(WallClock::duration span) {
        pollfd watched[3];
        nfds_t count = 0;
        if (terminal_.wakeFd() >= 0)
            watched[count++] = {terminal_.wakeFd(), POLLIN, 0};
        if (suspend_.wakeFd() >= 0)
            watched[count++] = {suspend_.wakeFd(), POLLIN, 0};
        const bool watch_keys = watch_terminal_ && terminal_.inSingleKeyMode();
        if (watch_keys)
            watched[count++] = {STDIN_FILENO, POLLIN, 0};
        const int ready = clock_.sleep(watched, count, span);
        // A terminal that reads as ready with no key (hung up, at its end) would wake every
        // sleep at once: it is watched no more, and keys are then seen between sleeps.
        if (watch_keys && ready > 0 && watched[count - 1].revents != 0 && !terminal_.keyWaiting())
            watch_terminal_ = false;
    }

    // Emulated time less what is still to be heard; never goes back.
    Nanoseconds heardTime() {
        const Nanoseconds in_flight = unheard() + (audio_->started() ? device_buffer_ : 0);
        heard_ = std::clamp(pc_.now() - in_flight, heard_, pc_.now());
        return heard_;
    }

    LiveClock clock_;
    std::unique_ptr<AudioOutput> audio_;
    QueueSink sink_;
    machine::EndingFade fade_;  // between pc_ and the queue; holds back the last 5 ms
    Terminal terminal_;
    signals::DeferredSuspend suspend_;
    const Nanoseconds device_buffer_;
    const Nanoseconds refill_level_;
    const Nanoseconds start_level_;  // the refill level, or the output's lower start level
    const Nanoseconds lead_;
    const Nanoseconds largest_backlog_;
    WallClock::time_point refill_due_{};
    WallClock::time_point last_progress_{};  // when the device last took audio; none: never started
    Nanoseconds last_backlog_ = 0;
    Nanoseconds heard_ = 0;
    bool stopped_early_ = false;
    bool watch_terminal_ = true;
};

}  // namespace

int LiveClock::ppollFor(pollfd* fds, nfds_t count, std::chrono::nanoseconds span) {
    const timespec timeout{static_cast<time_t>(span.count() / machine::kNanosecondsPerSecond),
                           static_cast<long>(span.count() % machine::kNanosecondsPerSecond)};
    return ppoll(fds, count, &timeout, nullptr);
}

std::unique_ptr<LiveMachine> openLiveMachine(std::unique_ptr<AudioOutput> output,
                                             std::string& reason, LiveClock clock) {
    // The resampler behind the software PC refuses some rates, and memory can run out.
    try {
        return std::make_unique<QueuedLiveMachine>(std::move(output), std::move(clock));
    } catch (const std::exception& error) {
        reason = std::string("cannot open audio output: ") + error.what();
        return nullptr;
    }
}

std::unique_ptr<LiveMachine> openLiveMachine(std::string& reason) {
    auto audio = openAudioOutput(machine::kOutputRateHz, reason);
    if (!audio)
        return nullptr;
    return openLiveMachine(std::move(audio), reason);
}

}  // namespace host
