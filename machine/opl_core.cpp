#include "machine/opl_core.h"

extern "C" {
#include <adplug/nukedopl.h>
}

namespace machine {

struct OplCore::Chip {
    opl3_chip state{};
};

OplCore::OplCore() : chip_(std::make_unique<Chip>()) {
    reset();
}

OplCore::~OplCore() = default;

void OplCore::reset() {
    // At the chip's own rate the core resamples nothing: one call, one chip sample.
    OPL3_Reset(&chip_->state, kChipRateHz);
}

void OplCore::writeRegister(uint8_t reg, uint8_t value) {
    OPL3_WriteReg(&chip_->state, reg, value);
}

void OplCore::generate(int16_t* out, size_t count) {
    Bit16s stereo[2];
    for (size_t i = 0; i < count; ++i) {
        OPL3_Generate(&chip_->state, stereo);
        // Without the OPL3 bit every channel goes to both sides; the core computes the
        // right side a few cycles earlier, so one side is the OPL2's single output.
        out[i] = stereo[0];
    }
}

}  // namespace machine
