#pragma once
// A Machine for tests: it logs every call with the emulated time at which it happened, and
// scripts what the code under test reads back (status byte, clock, keys). Nothing sleeps:
// a delay only moves the emulated time on.
//
//   event       port     value
//   PortWrite   port     byte written
//   PortRead    port     byte returned
//   SpeakerOn   -        timer divisor
//   SpeakerOff  -        -
//   Delay       -        milliseconds
//   KeyCheck    -        1 if a key was waiting, else 0
//   Clock       -        ticks returned
#include "platform/machine.h"
#include "platform/pc_hardware.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class RecordingMachine final : public Machine {
public:
    enum class Kind { PortWrite, PortRead, SpeakerOn, SpeakerOff, Delay, KeyCheck, Clock };

    struct Event {
        int64_t time_ms;
        Kind kind;
        uint16_t port;  // PortWrite and PortRead only, else 0
        int32_t value;
    };

    // Machine
    void writePort(uint16_t port, uint8_t value) override;
    uint8_t readPort(uint16_t port) override;
    void speakerOn(uint16_t pitDivisor) override;
    void speakerOff() override;
    void delayMs(uint16_t delay_ms) override;
    bool keyWaiting() override;
    int32_t clockTicks() override;

    // --- Scripting -------------------------------------------------------------------
    // The byte every port read returns unless a reader is set (default 0xFF, an empty bus).
    void setStatusByte(uint8_t status) { status_ = status; }
    // Answers port reads instead: called with the port and the number of earlier reads.
    void setPortReader(std::function<uint8_t(uint16_t port, int64_t readIndex)> reader);

    // By default the clock gives the ticks (18.2 a second) of the emulated time. Each clock
    // read can also move time on by advance_ms, so that busy waits on the clock end.
    void setClockReadAdvanceMs(int64_t advance_ms) { clock_read_advance_ms_ = advance_ms; }
    // Answers clock reads instead: called with the number of earlier clock reads.
    void setClockReader(std::function<int32_t(int64_t readIndex)> reader);

    // A key arrives now, after the nth delay has ended (counting all delays so far, from 1),
    // or once the emulated time has reached time_ms. It waits until consumeKey().
    void pressKey();
    void pressKeyAfterDelay(int64_t nth);
    void pressKeyAt(int64_t time_ms);
    // Takes one waiting key out of the queue; false if none was waiting.
    bool consumeKey();
    int keysWaiting();

    // --- Inspection ------------------------------------------------------------------
    int64_t nowMs() const { return now_ms_; }
    int64_t delayCount() const { return delays_; }
    const std::vector<Event>& events() const { return events_; }
    int64_t count(Kind kind) const;
    // Events of one kind only, in order.
    std::vector<Event> eventsOf(Kind kind) const;
    void clearEvents() { events_.clear(); }

    // FM register writes rebuilt from the port writes: a write to 0x389 stores its byte in
    // the register last selected through 0x388.
    std::vector<std::pair<uint8_t, uint8_t>> fmWrites() const;
    // The same as text, one "reg=value" line each in upper-case hex, e.g. "A1=03\n".
    std::string fmTranscript() const;

private:
    void record(Kind kind, uint16_t port, int32_t value);
    void deliverDueKeys();

    int64_t now_ms_ = 0;
    int64_t delays_ = 0;
    int64_t port_reads_ = 0;
    int64_t clock_reads_ = 0;
    int64_t clock_read_advance_ms_ = 0;
    uint8_t status_ = 0xFF;
    int keys_ = 0;
    std::vector<int64_t> keys_after_delay_;
    std::vector<int64_t> keys_at_ms_;
    std::function<uint8_t(uint16_t, int64_t)> port_reader_;
    std::function<int32_t(int64_t)> clock_reader_;
    std::vector<Event> events_;
};

// The name of an event kind, as the transcripts print it.
const char* kindName(RecordingMachine::Kind kind);

// One line per event: "time_ms kind [port] value".
std::string describe(const RecordingMachine::Event& event);

}  // namespace platform
