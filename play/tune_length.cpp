#include "play/tune_length.h"

#include "play/sequencer.h"
#include "tunefile/tunefile.h"

#include <algorithm>
#include <chrono>

namespace {

uint16_t wordAt(const uint8_t* bytes, size_t size, int64_t at) {
    uint8_t word[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        if (at + i < static_cast<int64_t>(size))
            word[i] = bytes[at + i];
    }
    return readLe16(word);
}

// The pass at whose end the part from start to limit stops the tune.
int64_t partEndPass(const uint8_t* bytes, size_t size, uint16_t start, uint16_t limit) {
    if (start > kLargestPosition || limit > kLargestPosition)
        return 1;
    int64_t passes = 0;
    for (int32_t placer = start;; placer += kNoteRecordSize) {
        // The record at placer is read in pass passes + 1; the end test follows that pass.
        if (placer + kNoteRecordSize > limit - kPartTrailerBytes)
            return passes + 1;
        passes += notePasses(wordAt(bytes, size, placer));
    }
}

}  // namespace

int64_t tunePasses(const uint8_t* bytes, size_t size) {
    uint16_t offsets[4];
    for (int i = 0; i < 4; ++i)
        offsets[i] = wordAt(bytes, size, 2 * i);
    int64_t passes = INT64_MAX;
    for (int part = 0; part < 3; ++part) {
        passes = std::min(passes, partEndPass(bytes, size, offsets[part], offsets[part + 1]));
    }
    return passes;
}

int64_t tuneLengthNs(const TuneImage& tune) {
    const std::chrono::milliseconds length(tunePasses(tune.bytes.data(), tune.bytes.size()) *
                                           delNum);
    return std::chrono::nanoseconds(length).count();
}
