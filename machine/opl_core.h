#pragma once
// The Nuked OPL3 core behind a small interface, run as an OPL2 at its native 49716 Hz.
// This adapter is the only code that sees the core's header and types.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace machine {

// The FM chip's own sample rate (3.579545 MHz / 72), at which the core runs.
constexpr int kChipRateHz = 49716;

class OplCore {
public:
    OplCore();
    ~OplCore();
    OplCore(const OplCore&) = delete;
    OplCore& operator=(const OplCore&) = delete;

    // Clears every register and the sound state.
    void reset();
    // A register of the OPL2 bank (0x00-0xFF); the OPL3 bank is never reached.
    void writeRegister(uint8_t reg, uint8_t value);
    // count mono samples at the chip's own rate.
    void generate(int16_t* out, size_t count);

private:
    struct Chip;  // the core's chip struct, whose layout differs between library versions
    std::unique_ptr<Chip> chip_;
};

}  // namespace machine
