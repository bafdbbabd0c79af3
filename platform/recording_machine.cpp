/*
 * Emulates a PC whose only time is a millisecond counter: delays move it on, as do clock reads
 * when an advance is set, and nothing waits for real. Each call through the Machine interface
 * appends an event stamped with that counter. Scheduled keys turn into waiting ones once the
 * counter or the number of delays reaches them. The FM register writes are not tracked as they
 * happen but rebuilt from the log on request.
 */
#include "platform/recording_machine.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace platform {
namespace {

// The PC's tick clock, 18.2 ticks a second.
int32_t ticksAt(int64_t time_ms) {
    // Multiplies before dividing, so only the end result is cut to a whole tick: 54 ms gives 4914
    // / 5000 = 0, 55 ms gives 5005 / 5000 = 1.
    return static_cast<int32_t>(time_ms * kClockTicksPerPeriod / kClockPeriod_ms);
}

}  // namespace

void RecordingMachine::record(Kind kind, uint16_t port, int32_t value) {
    events_.push_back(Event{now_ms_, kind, port, value});
}

void RecordingMachine::writePort(uint16_t port, uint8_t value) {
    record(Kind::PortWrite, port, value);
}

uint8_t RecordingMachine::readPort(uint16_t port) {
    // The reader is given the number of earlier reads, so the counter goes up after the call.
    // Reads answered by the status byte count too: a reader set after two reads starts at index 2.
    uint8_t value = port_reader_ ? port_reader_(port, port_reads_) : status_;
    ++port_reads_;
    record(Kind::PortRead, port, value);
    return value;
}

void RecordingMachine::speakerOn(uint16_t pitDivisor) {
    record(Kind::SpeakerOn, 0, pitDivisor);
}

void RecordingMachine::speakerOff() {
    record(Kind::SpeakerOff, 0, 0);
}

void RecordingMachine::delayMs(uint16_t delay_ms) {
    // Logged before time moves, so the event carries the moment the delay began. Keys come last
    // because they depend on both the new time and the new delay count.
    record(Kind::Delay, 0, delay_ms);
    now_ms_ += delay_ms;
    ++delays_;
    deliverDueKeys();
}

bool RecordingMachine::keyWaiting() {
    deliverDueKeys();
    bool waiting = keys_ > 0;
    record(Kind::KeyCheck, 0, waiting ? 1 : 0);
    return waiting;
}

int32_t RecordingMachine::clockTicks() {
    // Time moves first, so even the first read sees the advance; this holds with a scripted reader
    // too.
    now_ms_ += clock_read_advance_ms_;
    deliverDueKeys();
    int32_t ticks = clock_reader_ ? clock_reader_(clock_reads_) : ticksAt(now_ms_);
    ++clock_reads_;
    record(Kind::Clock, 0, ticks);
    return ticks;
}

void RecordingMachine::setPortReader(std::function<uint8_t(uint16_t, int64_t)> reader) {
    port_reader_ = std::move(reader);
}

void RecordingMachine::setClockReader(std::function<int32_t(int64_t)> reader) {
    clock_reader_ = std::move(reader);
}

void RecordingMachine::pressKey() {
    ++keys_;
}

void RecordingMachine::pressKeyAfterDelay(int64_t nth) {
    keys_after_delay_.push_back(nth);
    deliverDueKeys();
}

void RecordingMachine::pressKeyAt(int64_t time_ms) {
    keys_at_ms_.push_back(time_ms);
    deliverDueKeys();
}

bool RecordingMachine::consumeKey() {
    deliverDueKeys();
    if (keys_ == 0)
        return false;
    --keys_;
    return true;
}

int RecordingMachine::keysWaiting() {
    deliverDueKeys();
    return keys_;
}

// Moves every scheduled key whose moment has come into the queue.
void RecordingMachine::deliverDueKeys() {
    // remove_if calls the predicate once per entry, so each due moment adds exactly one key, and
    // the erase keeps it from arriving again. A moment equal to the one reached is due.
    auto due = [&](std::vector<int64_t>& schedule, int64_t reached) {
        auto kept = std::remove_if(schedule.begin(), schedule.end(), [&](int64_t moment) {
            if (moment > reached)
                return false;
            ++keys_;
            return true;
        });
        schedule.erase(kept, schedule.end());
    };
    due(keys_after_delay_, delays_);
    due(keys_at_ms_, now_ms_);
}

int64_t RecordingMachine::count(Kind kind) const {
    return std::count_if(events_.begin(), events_.end(),
                         [kind](const Event& event) { return event.kind == kind; });
}

std::vector<RecordingMachine::Event> RecordingMachine::eventsOf(Kind kind) const {
    std::vector<Event> chosen;
    std::copy_if(events_.begin(), events_.end(), std::back_inserter(chosen),
                 [kind](const Event& event) { return event.kind == kind; });
    return chosen;
}

// Replays the select latch over the log, starting from register 0. A selection made before
// clearEvents() is therefore forgotten, and a data write that follows without a new one is paired
// with register 0.
std::vector<std::pair<uint8_t, uint8_t>> RecordingMachine::fmWrites() const {
    std::vector<std::pair<uint8_t, uint8_t>> writes;
    uint8_t selected = 0;
    for (const Event& event : events_) {
        if (event.kind != Kind::PortWrite)
            continue;
        auto value = static_cast<uint8_t>(event.value);
        if (event.port == kFmSelectPort)
            selected = value;
        if (event.port == kFmDataPort)
            writes.emplace_back(selected, value);
    }
    return writes;
}

std::string RecordingMachine::fmTranscript() const {
    std::string text;
    for (auto [reg, value] : fmWrites()) {
        char line[16];
        std::snprintf(line, sizeof line, "%02X=%02X\n", reg, value);
        text += line;
    }
    return text;
}

const char* kindName(RecordingMachine::Kind kind) {
    using Kind = RecordingMachine::Kind;
    switch (kind) {
    case Kind::PortWrite:
        return "out";
    case Kind::PortRead:
        return "in";
    case Kind::SpeakerOn:
        return "speaker-on";
    case Kind::SpeakerOff:
        return "speaker-off";
    case Kind::Delay:
        return "delay";
    case Kind::KeyCheck:
        return "kbhit";
    case Kind::Clock:
        return "clock";
    }
    return "?";
}

std::string describe(const RecordingMachine::Event& event) {
    char line[64];
    using Kind = RecordingMachine::Kind;
    // Port events print port and byte in hex, as in "0 out 388 BD"; the others print a decimal
    // value and no port.
    if (event.kind == Kind::PortWrite || event.kind == Kind::PortRead) {
        std::snprintf(line, sizeof line, "%lld %s %03X %02X", static_cast<long long>(event.time_ms),
                      kindName(event.kind), event.port, static_cast<unsigned>(event.value));
    } else {
        std::snprintf(line, sizeof line, "%lld %s %d", static_cast<long long>(event.time_ms),
                      kindName(event.kind), static_cast<int>(event.value));
    }
    return line;
}

}  // namespace platform
