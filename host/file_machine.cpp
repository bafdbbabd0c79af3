/*
 * Runs the software PC on simulated time: a delay or a clock read advances it directly. Sound
 * rendered on the way passes through the trimming sink, then the ending fade, then the caller's
 * sink. The trimmer drops the PC's audio latency at the start, and finishAudio, called after the
 * last delay, makes up that length at the end.
 */
#include "host/file_machine.h"

#include <algorithm>
#include <utility>

namespace host {

// Passes the stream on without its first skip samples, and no more than cap in all.
class FileMachine::LagTrimmingSink final : public machine::AudioSink {
public:
    explicit LagTrimmingSink(machine::AudioSink* out) : out_(out) {}

    void setSkip(int64_t samples) { skip_ = samples; }
    void setCap(int64_t samples) { cap_ = samples; }
    int64_t received() const { return received_; }

    void writeSamples(const int16_t* samples, size_t count) override {
        received_ += static_cast<int64_t>(count);
        auto skipped = static_cast<size_t>(std::min<int64_t>(skip_, static_cast<int64_t>(count)));
        skip_ -= static_cast<int64_t>(skipped);
        samples += skipped;
        count -= skipped;
        // A negative cap means no limit. A set cap must not be below passed_, or the difference
        // would turn into a huge count.
        if (cap_ >= 0)
            count =
                static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), cap_ - passed_));
        if (count == 0)
            return;
        out_->writeSamples(samples, count);
        passed_ += static_cast<int64_t>(count);
    }

private:
    machine::AudioSink* out_;
    int64_t skip_ = 0;
    int64_t cap_ = -1;
    int64_t received_ = 0;
    int64_t passed_ = 0;
};

FileMachine::SinkChain FileMachine::makeSinkChain(machine::AudioSink* sink) {
    SinkChain chain;
    if (sink != nullptr) {
        chain.ending_fade = std::make_unique<machine::EndingFade>(*sink, machine::kOutputRateHz);
        chain.trimmed_sink = std::make_unique<LagTrimmingSink>(chain.ending_fade.get());
    }
    return chain;
}

FileMachine::FileMachine(machine::AudioSink* sink) : FileMachine(makeSinkChain(sink)) {}

// The base class is initialised before the members, so the chain is built beforehand and passed
// in. Moving the pointers leaves the sinks at the addresses already handed out.
FileMachine::FileMachine(SinkChain chain)
    : SoftwarePcMachine(chain.trimmed_sink.get()), ending_fade_(std::move(chain.ending_fade)),
      trimmed_sink_(std::move(chain.trimmed_sink)),
      stop_signals_(signals::StopSignals::Waking::None) {
    if (trimmed_sink_) {
        trimmed_sink_->setSkip(pc_.audioLatencySamples());
    }
}

FileMachine::~FileMachine() = default;

void FileMachine::finishAudio() {
    if (!trimmed_sink_)
        return;
    // Everything rendered so far belongs to the time played: that many samples, no more.
    const int64_t played = trimmed_sink_->received();
    // With a latency of 100 and 1000 samples received, 900 have passed; advancing by the latency
    // supplies the other 100, and the cap stops anything beyond 1000.
    trimmed_sink_->setCap(played);
    pc_.advanceByLatency();
    ending_fade_->finish();
}

void FileMachine::setStopCondition(std::function<bool()> stop) {
    stop_ = std::move(stop);
}

int FileMachine::stoppingSignal() const {
    return stop_signals_.stoppingSignal();
}

void FileMachine::delayMs(uint16_t delay_ms) {
    pc_.advance(machine::Nanoseconds{delay_ms} * machine::kNanosecondsPerMillisecond);
    tellTime(pc_.now());
}

bool FileMachine::keyWaiting() {
    // A stop signal or a true stop condition reads as a waiting key; an unset condition is
    // skipped.
    return stop_signals_.stoppingSignal() != 0 || (stop_ && stop_());
}

int32_t FileMachine::clockTicks() {
    // Each read moves time on, so a loop that only polls the clock still sees it advance.
    pc_.advance(kClockReadStep_ns);
    return pc_.clockTicks();
}

}  // namespace host
