#pragma once
// The tune read into memory at start, so that it plays the same from a pipe, /dev/stdin or a
// FIFO as from a file: the player seeks in it, which a pipe cannot do. Only the bytes the
// player can reach are read: the record at the largest position, and nothing after it.
#include "tunefile/tunefile.h"
#include "wholefile/file_identity.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

constexpr size_t kReachableTuneBytes = kLargestPosition + kNoteRecordSize;
constexpr size_t kLargestHeaderOffset = 0xFFFF;

struct TuneImage {
    std::vector<uint8_t> bytes;  // at most kReachableTuneBytes
    size_t size = 0;             // of the whole file, counted past kLargestHeaderOffset at the most
    std::optional<wholefile::FileIdentity> file;  // the file it was read from
};

// Reads the tune at path; false when it cannot be opened or read (a folder, a read error).
bool loadTune(const std::string& path, TuneImage& tune);

// A read-only stream over the bytes, at their start, for the player's seeks and reads; it
// holds exactly what the file held, and reads past that end find nothing, as in the file.
// Empty when none can be made; closed when it goes. The image must outlive the stream.
using TuneStream = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
TuneStream openTuneStream(const TuneImage& tune);
