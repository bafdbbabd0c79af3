#pragma once
// play [-a] [-s] -o FILE tune.snd: the tune played by the same code as live play, on the
// file machine, into a sound file (.wav, .flac, .ogg, .opus, .mp3: the mixed output at
// 48000 Hz, the last three lossy at a good default quality) or a VGM log
// of the FM chip's register writes (.vgm). Nothing waits and nothing is heard, so the same
// tune and options always give the same bytes; the file ends with the last pass.
#include "play/run_end.h"
#include "wholefile/file_identity.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

enum class RenderFormat { Wav, Flac, Vorbis, Opus, Mp3, Vgm };

struct RenderRequest {
    bool adlibPlay = false;
    bool speakerPlay = false;
    std::string tuneName;  // as given; the VGM title is its last path component
    std::string outputPath;
    // The most samples a sound file takes before the render stops; -1: its format's own
    // limit (a WAV's 4 GiB, none for the others).
    int64_t soundSampleLimit = -1;
    // The same for a VGM log, in its 44100 Hz samples; -1: the format's 32-bit count.
    int64_t vgmSampleLimit = -1;
    // The file the tune was read from, which the output may not replace; none when the tune
    // came from no file of its own (a pipe).
    std::optional<wholefile::FileIdentity> tuneFile{};
};

// The format named by the output's extension (.wav, .flac, .ogg, .opus, .mp3, .vgm, in any
// case); false and a
// one-line reason when there is none, or when the options leave the format nothing to hold.
bool chooseRenderFormat(const RenderRequest& request, RenderFormat& format, std::string& error);

// Renders the open tune (positioned at its start) and finishes the file, which appears
// whole or not at all. Messages go to standard error, prefixed "play: "; a write into a
// closed pipe or past the file-size limit is such an error, not a fatal signal. The exit
// status is 0 when the tune was written whole, 1 on an error (then no output file is left,
// and an older file of that name is kept) or when a WAV or VGM reached its size limit (the
// file is valid and ends there). When a stop signal stopped it, the file is valid and ends
// at the pass it stopped after, unless finishing it failed (then it is removed, as on any
// error).
RunEnd renderTune(std::FILE* SNDFile, const RenderRequest& request);
