/*
 * Turns register writes into VGM commands and wraps them in a header and a GD3 tag.
 * VgmFile::create opens the output first, the caller then logs through log(), and finish builds
 * all the bytes with fileBytes and hands them to the OutputFile. The state that ties it together
 * is samples_logged_, which equals the sum of the waits in commands_; each new wait is the
 * distance from it to the next rounded absolute time.
 */
#include "host/vgm_writer.h"

#include <algorithm>

namespace host {

namespace {

constexpr uint32_t kVgmVersion = 0x151;
// Offsets are 32-bit; keep well clear of the top for the tag.
constexpr size_t kMaxCommandBytes = 0xF0000000;

// Unscoped, so the values convert implicitly to bytes and kWaitShort can take part in arithmetic.
enum Command : uint8_t {
    kYm3812Write = 0x5A,
    kWaitSamples = 0x61,
    kWait735 = 0x62,
    kWait882 = 0x63,
    kEndOfData = 0x66,
    kWaitShort = 0x70,  // 0x70 + n - 1 waits n samples, n = 1..16
};

// Overwrites four existing bytes, so at + 4 must not exceed the size. Shifting gives little-endian
// order whatever the host's own order.
void putLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Appends by copy into resized storage: GCC 12 mistakes vector::insert of a whole vector at
// -O2 for an out-of-bounds copy (-Warray-bounds).
void appendBytes(std::vector<uint8_t>& to, const std::vector<uint8_t>& from) {
    // The old size marks where the copy starts, so it is read before the resize. The two vectors
    // must be different objects, since the resize would also change from's range.
    size_t at = to.size();
    to.resize(at + from.size());
    std::copy(from.begin(), from.end(), to.begin() + static_cast<std::ptrdiff_t>(at));
}

void appendLe32(std::vector<uint8_t>& bytes, uint32_t value) {
    bytes.resize(bytes.size() + 4);
    putLe32(bytes, bytes.size() - 4, value);
}

// The strings are built first because their byte length precedes them in the tag. The length
// leaves out the 12 bytes before the strings: the title "t" gives 4 + 10 * 2 = 24, in a tag of 36
// bytes.
std::vector<uint8_t> gd3Tag(const std::string& title) {
    std::vector<uint8_t> strings;
    auto append = [&](const std::u16string& text) {
        for (char16_t unit : text) {
            strings.push_back(static_cast<uint8_t>(unit));
            strings.push_back(static_cast<uint8_t>(unit >> 8));
        }
        strings.push_back(0);
        strings.push_back(0);
    };
    append(utf16FromUtf8(title));
    for (int i = 1; i < 11; ++i)
        append(u"");  // Japanese title, game, system, author, ...

    std::vector<uint8_t> tag = {'G', 'd', '3', ' '};
    appendLe32(tag, 0x100);
    appendLe32(tag, static_cast<uint32_t>(strings.size()));
    appendBytes(tag, strings);
    return tag;
}

}  // namespace

// Writes, the limit check and the end of the file all convert time here, so they round alike.
int64_t vgmSampleAt(machine::Nanoseconds at) {
    return machine::samplesAt(at, kVgmRateHz);
}

// Appends commands that add up to samples, and nothing for zero. It leaves samples_logged_ alone;
// registerWritten updates that itself. The one-byte forms are tested on each turn, so a remainder
// can use them too: 65536 becomes 61 FF FF, then 70.
void VgmLog::appendWait(int64_t samples) {
    while (samples > 0) {
        if (samples == 735) {
            commands_.push_back(kWait735);
            return;
        }
        if (samples == 882) {
            commands_.push_back(kWait882);
            return;
        }
        if (samples <= 16) {
            commands_.push_back(static_cast<uint8_t>(kWaitShort + samples - 1));
            return;
        }
        // The operand has 16 bits, so longer waits are split into chunks of at most 65535.
        auto chunk = static_cast<uint16_t>(std::min<int64_t>(samples, 0xFFFF));
        commands_.push_back(kWaitSamples);
        commands_.push_back(static_cast<uint8_t>(chunk));
        commands_.push_back(static_cast<uint8_t>(chunk >> 8));
        samples -= chunk;
    }
}

void VgmLog::registerWritten(machine::Nanoseconds at, uint8_t reg, uint8_t value) {
    // Time never runs backwards on the machine; a write at the same sample waits nothing.
    int64_t sample = std::max(vgmSampleAt(at), samples_logged_);
    appendWait(sample - samples_logged_);
    // Keeps the rounded absolute position, not a sum of rounded steps: writes at 18, 36 and 54 ms
    // land on 794, 1588 and 2381.
    samples_logged_ = sample;
    commands_.push_back(kYm3812Write);
    commands_.push_back(reg);
    commands_.push_back(value);
    ++write_count_;
}

// Only reports; registerWritten does not check, so the caller has to ask before logging further.
// The size test looks at the commands so far, whatever at is.
bool VgmLog::wouldPassLimit(machine::Nanoseconds at) const {
    return vgmSampleAt(at) > max_samples_ || commands_.size() > kMaxCommandBytes;
}

std::vector<uint8_t> VgmLog::fileBytes(machine::Nanoseconds end, const std::string& title) const {
    // Not capped: a cap below the last write would declare less than the waits add up to.
    int64_t total_samples = std::max(vgmSampleAt(end), samples_logged_);

    std::vector<uint8_t> file(kVgmHeaderSize, 0);
    appendBytes(file, commands_);
    // The closing wait is encoded in a scratch log, so this const method leaves commands_
    // unchanged and the log can still grow afterwards.
    VgmLog tail;
    tail.appendWait(total_samples - samples_logged_);
    appendBytes(file, tail.commands_);
    file.push_back(kEndOfData);
    size_t gd3_at = file.size();
    appendBytes(file, gd3Tag(title));

    // The header is filled in last because its offsets depend on the final size and the tag's
    // position. Fields not set here keep the zeros of the initial fill.
    file[0] = 'V';
    file[1] = 'g';
    file[2] = 'm';
    file[3] = ' ';
    putLe32(file, 0x04, static_cast<uint32_t>(file.size() - 0x04));
    putLe32(file, 0x08, kVgmVersion);
    putLe32(file, 0x14, static_cast<uint32_t>(gd3_at - 0x14));
    // Fits in 32 bits as long as the log stays within kVgmMaxSamples.
    putLe32(file, 0x18, static_cast<uint32_t>(total_samples));
    putLe32(file, 0x34, static_cast<uint32_t>(kVgmHeaderSize - 0x34));
    putLe32(file, 0x50, kVgmYm3812ClockHz);
    return file;
}

std::unique_ptr<VgmFile> VgmFile::create(const std::string& path, std::string title,
                                         std::string& error, int64_t max_samples) {
    std::unique_ptr<OutputFile> file = OutputFile::create(path, error);
    if (!file)
        return nullptr;
    // Uses new because the constructor is private and std::make_unique could not reach it. A
    // max_samples of 0 is a real limit; only negative values select the default.
    return std::unique_ptr<VgmFile>(new VgmFile(std::move(file), std::move(title),
                                                max_samples < 0 ? kVgmMaxSamples : max_samples));
}

VgmFile::VgmFile(std::unique_ptr<OutputFile> file, std::string title, int64_t max_samples)
    : file_(std::move(file)), title_(std::move(title)), log_(max_samples) {}

bool VgmFile::finish(machine::Nanoseconds end, std::string& error) {
    std::vector<uint8_t> bytes = log_.fileBytes(end, title_);
    // Success or failure is taken from finish below, which also fills error.
    file_->write(bytes.data(), bytes.size());
    return file_->finish(error);
}

std::u16string utf16FromUtf8(const std::string& text) {
    std::u16string out;
    size_t i = 0;
    auto byte = [&](size_t at) { return static_cast<uint8_t>(text[at]); };
    while (i < text.size()) {
        uint8_t lead = byte(i);
        int length = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xE  ? 3
                     : (lead >> 3) == 0x1E ? 4
                                           : 0;
        // Keeps the payload bits of the lead byte. For length 0 the value is meaningless, but
        // valid is then false and it goes unused.
        char32_t code = length == 1   ? lead
                        : length == 2 ? lead & 0x1F
                        : length == 3 ? lead & 0x0F
                                      : lead & 0x07;
        // The whole sequence must lie inside the text before the loop reads its continuation
        // bytes.
        bool valid = length > 0 && i + length <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            valid = (byte(i + k) & 0xC0) == 0x80;
            code = (code << 6) | (byte(i + k) & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not characters.
        static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        // kLeast is indexed by length and holds the smallest code that needs that many bytes. C0
        // AF decodes to 0x2F, below 0x80, and is rejected.
        valid = valid && code >= kLeast[length] && code <= 0x10FFFF &&
                !(code >= 0xD800 && code <= 0xDFFF);
        if (!valid) {
            out.push_back(u'\uFFFD');
            // Skips one byte, not the whole claimed length, so a valid character after a broken
            // lead byte is still decoded.
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            // Splits the 20 bits left into two halves of ten. U+1F3B5 leaves 0xF3B5, giving D83C
            // and DFB5.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}

}  // namespace host
