#pragma once
// A VGM register log of the FM chip: every register write in the order written, with the
// waits between them in samples of 44100 Hz, each write placed at its absolute emulated
// time (rounded to the sample), so that no rounding accumulates.
//
//   header (0x80 bytes, version 1.51; fields not listed are 0)
//   +------+------------------+---------------------------------------------+
//   | 0x00 | "Vgm "           | ident                                       |
//   | 0x04 | eof offset       | file size - 0x04                            |
//   | 0x08 | 0x00000151       | version                                     |
//   | 0x14 | gd3 offset       | GD3 tag position - 0x14                     |
//   | 0x18 | total samples    | length of the log in 44100 Hz samples       |
//   | 0x34 | data offset      | 0x80 - 0x34                                 |
//   | 0x50 | YM3812 clock     | 3579545 Hz                                  |
//   +------+------------------+---------------------------------------------+
//   data: 0x5A reg value (write) | 0x61 nn nn (wait n) | 0x62 (735) | 0x63 (882)
//         | 0x70..0x7F (wait 1..16) ... then 0x66 (end)
//   GD3 tag: "Gd3 ", version 0x100, byte length, eleven UTF-16LE strings, each ended by 0;
//            the first (track title) is the tune's file name, the others are empty.
#include "host/sound_file.h"
#include "machine/emulated_time.h"
#include "machine/software_pc.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

constexpr int kVgmRateHz = 44100;
constexpr uint32_t kVgmYm3812ClockHz = 3579545;
constexpr size_t kVgmHeaderSize = 0x80;

// The sample (of 44100 Hz) nearest to an emulated time.
int64_t vgmSampleAt(machine::Nanoseconds at);

// The format's sample count is 32-bit.
constexpr int64_t kVgmMaxSamples = 0xFFFFFFFF;

// Builds the log in memory; nothing is dropped or added to the writes.
class VgmLog final : public machine::RegisterWriteObserver {
public:
    // max_samples: the longest log (the format's limit; tests pass less).
    explicit VgmLog(int64_t max_samples = kVgmMaxSamples) : max_samples_(max_samples) {}

    void registerWritten(machine::Nanoseconds at, uint8_t reg, uint8_t value) override;

    // A log lasting until at would not fit: longer than max_samples, or past the 32-bit
    // offsets of the format. A log must stop, its last writes included, before that.
    bool wouldPassLimit(machine::Nanoseconds at) const;
    size_t writeCount() const { return write_count_; }

    // The whole file for a log that lasts until end (no earlier than the last write); its
    // waits add up to the sample count in its header.
    std::vector<uint8_t> fileBytes(machine::Nanoseconds end, const std::string& title) const;

private:
    void appendWait(int64_t samples);

    std::vector<uint8_t> commands_;
    int64_t samples_logged_ = 0;
    size_t write_count_ = 0;
    int64_t max_samples_;
};

// A VGM file on disk: created at once (so a bad path fails before the render), written
// whole by finish().
class VgmFile {
public:
    // max_samples < 0: the format's own limit.
    static std::unique_ptr<VgmFile> create(const std::string& path, std::string title,
                                           std::string& error, int64_t max_samples = -1);

    VgmLog& log() { return log_; }
    // Writes the log ending at end, closes and puts the file in place; false and a one-line
    // reason on failure, and then nothing is left under the file's name.
    bool finish(machine::Nanoseconds end, std::string& error);

private:
    VgmFile(std::unique_ptr<OutputFile> file, std::string title, int64_t max_samples);

    std::unique_ptr<OutputFile> file_;
    std::string title_;
    VgmLog log_;
};

// UTF-16LE code units of a UTF-8 string; malformed bytes become U+FFFD.
std::u16string utf16FromUtf8(const std::string& text);

}  // namespace host
