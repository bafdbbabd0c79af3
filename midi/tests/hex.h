#pragma once
// Bytes as spaced hex, so a failing comparison shows the two byte strings side by side.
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
