#pragma once
// The way back from an SND file to the tune model that encodeSnd writes, layout and all: for
// every file this reads, encodeSnd gives back the same bytes.
//
// A file is read when its header describes three parts that follow one another inside it:
// part 1 starts at or after the header's 8 bytes, each part ends past its own start, where
// the next one starts, and part 3 ends within the file. Bytes between the header and part 1
// are the gap, bytes after part 3 the tail. A part of L bytes holds L / 5 records and a
// trailer of the L % 5 bytes left, or, when L is a multiple of 5, its last 5 bytes are the
// trailer (as tunec writes it; both programs treat them alike).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/notation.h"

// The tune in snd, or nothing and why not in problem (a short phrase, such as "part 3 ends
// at byte 60, past the end of the file (50 bytes)").
std::optional<Tune> readSnd(const std::vector<uint8_t>& snd, std::string& problem);
