#pragma once
// A small independent VGM reader for the tests: it walks the command stream as a player
// would, and lists each register write with the sample it falls on.
#include "host/vgm_writer.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace host::vgm_reader {

inline uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
}

// What a VGM reader makes of a file: the writes with the sample each falls on, the sample
// count the waits add up to, and the header and tag fields.
struct ParsedVgm {
    std::string error;                // empty when the file parsed
    std::vector<std::string> writes;  // "sample reg=value"
    int64_t samples = 0;
    std::u16string title;
    std::vector<std::u16string> other_tag_strings;
};

inline ParsedVgm parseVgm(const std::vector<uint8_t>& file) {
    ParsedVgm parsed;
    if (file.size() < kVgmHeaderSize || std::string(file.begin(), file.begin() + 4) != "Vgm ") {
        parsed.error = "no VGM header";
        return parsed;
    }
    size_t at = 0x34 + le32(file, 0x34);
    for (;;) {
        if (at >= file.size()) {
            parsed.error = "data runs past the end";
            return parsed;
        }
        uint8_t command = file[at];
        if (command == 0x66)
            break;
        if ((command == 0x5A || command == 0x61) && at + 2 >= file.size()) {
            parsed.error = "command cut short at the end";
            return parsed;
        }
        if (command == 0x5A) {
            std::ostringstream line;
            line << parsed.samples << ' ' << std::hex << std::uppercase << int{file[at + 1]} << '='
                 << int{file[at + 2]};
            parsed.writes.push_back(line.str());
            at += 3;
        } else if (command == 0x61) {
            parsed.samples += file[at + 1] | file[at + 2] << 8;
            at += 3;
        } else if (command == 0x62 || command == 0x63) {
            parsed.samples += command == 0x62 ? 735 : 882;
            at += 1;
        } else if (command >= 0x70 && command <= 0x7F) {
            parsed.samples += command - 0x6F;
            at += 1;
        } else {
            parsed.error = "unexpected command " + std::to_string(command);
            return parsed;
        }
    }
    size_t gd3 = 0x14 + le32(file, 0x14);
    if (gd3 != at + 1 || gd3 + 12 > file.size() ||
        std::string(file.begin() + gd3, file.begin() + gd3 + 4) != "Gd3 ") {
        parsed.error = "no GD3 tag after the data";
        return parsed;
    }
    size_t end = gd3 + 12 + le32(file, gd3 + 8);
    if (end != file.size()) {
        parsed.error = "GD3 length does not reach the end of the file";
        return parsed;
    }
    std::vector<std::u16string> strings(1);
    for (size_t i = gd3 + 12; i + 1 < end; i += 2) {
        auto unit = static_cast<char16_t>(file[i] | file[i + 1] << 8);
        if (unit == 0) {
            strings.emplace_back();
        } else {
            strings.back().push_back(unit);
        }
    }
    strings.pop_back();  // after the last terminator
    if (strings.size() != 11) {
        parsed.error = "GD3 holds " + std::to_string(strings.size()) + " strings";
        return parsed;
    }
    parsed.title = strings[0];
    parsed.other_tag_strings.assign(strings.begin() + 1, strings.end());
    return parsed;
}

}  // namespace host::vgm_reader
