#include "platform/platform.h"

#include "platform/machine.h"

namespace platform {
namespace {

// What a PC without the card shows: nothing answers on the bus. Its clock moves on a tick
// at every read, as a real PC's keeps running, so that busy waits on it end.
class EmptyBus final : public Machine {
public:
    void writePort(uint16_t, uint8_t) override {}
    uint8_t readPort(uint16_t) override { return 0xFF; }
    void speakerOn(uint16_t) override {}
    void speakerOff() override {}
    void delayMs(uint16_t) override {}
    bool keyWaiting() override { return false; }
    int32_t clockTicks() override { return static_cast<int32_t>(ticks_++); }

private:
    uint32_t ticks_ = 0;
};

EmptyBus emptyBus;
Machine* current = &emptyBus;

}  // namespace

void installMachine(Machine* machine) {
    current = machine ? machine : &emptyBus;
}
Machine& installedMachine() {
    return *current;
}

void outportb(uint16_t port, uint8_t value) {
    current->writePort(port, value);
}
uint8_t inportb(uint16_t port) {
    return current->readPort(port);
}

void sound(uint16_t hz) {
    if (hz < kLowestSpeakerHz)
        return;
    current->speakerOn(static_cast<uint16_t>(kPitClockHz / hz));
}

void nosound() {
    current->speakerOff();
}
void delay(uint16_t ms) {
    current->delayMs(ms);
}
int kbhit() {
    return current->keyWaiting() ? 1 : 0;
}
int32_t clock() {
    return current->clockTicks();
}

}  // namespace platform
