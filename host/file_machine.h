#pragma once
// The PC for rendering to a file: the software PC with no audio device, no terminal and no
// waiting. A delay moves emulated time on at once and renders its span into the sink (none
// for a register log). No wall clock runs, so each clock read lets a little emulated time
// pass, or a busy wait on the clock would never end. No key is ever pressed; instead a
// stop signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT), or a stop condition (a full sound file),
// reads as a waiting key, so the tune ends through the same path and the file is finished
// properly. The time listener is told the emulated time since start.
#include "host/software_pc_machine.h"
#include "machine/ending_fade.h"
#include "signals/stop_signals.h"

#include <functional>
#include <memory>

namespace host {

class FileMachine final : public SoftwarePcMachine {
public:
    // Emulated time that one clock read lets pass.
    static constexpr machine::Nanoseconds kClockReadStep_ns = 100'000;

    // sink may be nullptr: then no audio is rendered at all.
    explicit FileMachine(machine::AudioSink* sink);
    ~FileMachine() override;
    FileMachine(const FileMachine&) = delete;
    FileMachine& operator=(const FileMachine&) = delete;

    // Asked at every key test; true stops the tune as a key would.
    void setStopCondition(std::function<bool()> stop);

    // The software PC's stream trails emulated time by its resampler's lag. The machine drops
    // that much (the silence before time 0) from the front; this renders the rest of the
    // time played, so that the sink then holds exactly the samples of the time played, each
    // at its own time, and fades the last 5 ms of it to 0, so the stream ends without a
    // click. Emulated time moves on by the lag; call it once, after the tune.
    void finishAudio();

    int stoppingSignal() const override;

    // Machine
    void delayMs(uint16_t delay_ms) override;
    bool keyWaiting() override;
    int32_t clockTicks() override;

private:
    class LagTrimmingSink;
    // The chain pc_ -> trimmed_sink -> ending_fade -> the sink, made before the software PC
    // that renders into it; both empty when there is no sink.
    struct SinkChain {
        std::unique_ptr<machine::EndingFade> ending_fade;
        std::unique_ptr<LagTrimmingSink> trimmed_sink;
    };
    static SinkChain makeSinkChain(machine::AudioSink* sink);
    explicit FileMachine(SinkChain chain);

    std::unique_ptr<machine::EndingFade> ending_fade_;
    std::unique_ptr<LagTrimmingSink> trimmed_sink_;
    std::function<bool()> stop_;
    signals::StopSignals stop_signals_;
};

}  // namespace host
