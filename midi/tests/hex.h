#pragma once
// Bytes as spaced hex, so a failing comparison shows the two byte strings side by side, and
// the pieces of a MIDI file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (uint8_t b : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X", b);
        if (!text.empty()) {
            text += ' ';
        }
        text += digits;
    }
    return text;
}

inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> pieces) {
    std::vector<uint8_t> all;
    for (const auto& piece : pieces) {
        all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
}

// Track chunk n of a MIDI file with a 14-byte header chunk, found through the chunk lengths.
inline std::vector<uint8_t> track_chunk(const std::vector<uint8_t>& midi, int n) {
    size_t at = 14;
    for (int i = 0;; ++i) {
        if (at + 8 > midi.size()) {
            ADD_FAILURE() << "no track " << n;
            return {};
        }
        const size_t length = size_t{midi[at + 4]} << 24 | size_t{midi[at + 5]} << 16 |
                              size_t{midi[at + 6]} << 8 | midi[at + 7];
        if (i == n) {
            return {midi.begin() + at, midi.begin() + std::min(midi.size(), at + 8 + length)};
        }
        at += 8 + length;
    }
}
