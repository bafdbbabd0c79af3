#pragma once
// play [-a] [-s] -o FILE tune.snd: what is asked of a render, and the checks made before it
// starts. The output's format is the one --format names, else the one its extension names
// (formats/output_format.h), and WAV for standard output ("-", wholefile::kStandardOutputName):
// the mixed output at
// 48000 Hz, or a log of the FM chip's register writes.
#include "formats/output_format.h"
#include "play/play_settings.h"
#include "wholefile/file_identity.h"

#include <cstdint>
#include <optional>
#include <string>

struct RenderRequest {
    std::string tune_name;  // as given; the VGM title is its last path component
    std::string output_path;
    PlaySettings settings{};
    std::optional<formats::OutputFormat> format{};  // --format, which the extension yields to
    // The most samples a sound file takes before the render stops; -1: its format's own
    // limit (a WAV's 4 GiB, none for the others).
    int64_t sound_sample_limit = -1;
    // The same for a VGM log, in its 44100 Hz samples; -1: the format's 32-bit count.
    int64_t vgm_sample_limit = -1;
    // The file the tune was read from, which the output may not replace; none when the tune
    // came from no file of its own (a pipe).
    std::optional<wholefile::FileIdentity> tune_file{};
};

// The format of the output; false and a one-line reason when there is none, when the
// outputs selected leave the format nothing to hold, or when the output is the tune's own
// file (by whichever name).
bool checkRenderRequest(const RenderRequest& request, formats::OutputFormat& format,
                        std::string& error);

// The last path component of a path ("a/b.snd" gives "b.snd").
std::string lastPathComponent(const std::string& path);
