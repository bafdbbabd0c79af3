#include "host/file_machine.h"

namespace host {

namespace {

// Set by the handler, read by keyWaiting(); a signal only asks the render to stop.
volatile std::sig_atomic_t stopping_signal = 0;

extern "C" void noteStoppingSignal(int signal_number) { stopping_signal = signal_number; }

void installStopHandler(int signal_number, struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = noteStoppingSignal;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, previous);
}

}  // namespace

FileMachine::FileMachine(machine::AudioSink* sink) : pc_(sink) {
    stopping_signal = 0;
    installStopHandler(SIGINT, &previous_interrupt_);
    installStopHandler(SIGTERM, &previous_terminate_);
}

FileMachine::~FileMachine() {
    sigaction(SIGINT, &previous_interrupt_, nullptr);
    sigaction(SIGTERM, &previous_terminate_, nullptr);
}

void FileMachine::setRegisterWriteObserver(machine::RegisterWriteObserver* observer) {
    pc_.setRegisterWriteObserver(observer);
}

void FileMachine::setStopCondition(std::function<bool()> stop) { stop_ = std::move(stop); }

void FileMachine::setTimeListener(std::function<void(machine::Nanoseconds)> listener) {
    time_listener_ = std::move(listener);
}

int FileMachine::stoppingSignal() const { return stopping_signal; }

void FileMachine::writePort(uint16_t port, uint8_t value) { pc_.writePort(port, value); }

uint8_t FileMachine::readPort(uint16_t port) { return pc_.readPort(port); }

void FileMachine::speakerOn(uint16_t pitDivisor) { pc_.speakerOn(pitDivisor); }

void FileMachine::speakerOff() { pc_.speakerOff(); }

void FileMachine::delayMs(uint16_t delay_ms) {
    pc_.advance(machine::Nanoseconds{delay_ms} * 1'000'000);
    if (time_listener_) time_listener_(pc_.now());
}

bool FileMachine::keyWaiting() { return stopping_signal != 0 || (stop_ && stop_()); }

int32_t FileMachine::clockTicks() {
    pc_.advance(kClockReadStep_ns);
    return pc_.clockTicks();
}

}  // namespace host
