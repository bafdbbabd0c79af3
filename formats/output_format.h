#pragma once
// The formats play writes: one table of their names, extensions, what holds them and whether
// they can be written into a pipe, read by the command line, the render's checks and the
// sound file alike, so that a new format is added in one place.
#include <optional>
#include <span>
#include <string>

namespace formats {

enum class OutputFormat { Wav, Flac, Vorbis, Opus, Mp3, Vgm };

// What the output holds: the mixed sound, or the FM chip's register writes.
enum class Holds { Sound, RegisterLog };

struct OutputFormatInfo {
    OutputFormat format;
    const char* name;       // for --format
    const char* extension;  // lower case, with the dot
    const char* codec;      // named beside the extension where it does not say it ("" if so)
    Holds holds;
    // Can be written front to back into a pipe, with no going back to finish a header.
    bool streams;
};

std::span<const OutputFormatInfo> outputFormats();
const OutputFormatInfo& infoOf(OutputFormat format);

// The format whose extension ends the path's last component, in any case; none for another.
std::optional<OutputFormat> formatOfPath(const std::string& path);
// The format of that name (as --format takes it, in lower case); none for another.
std::optional<OutputFormat> formatNamed(const std::string& name);

// ".wav, .flac, .ogg, .opus, .mp3 or .vgm" (holding anything) or only the sound formats.
std::string extensionList(bool sound_only = false);
// The extensions of the sound formats with their codecs, for the help:
// ".wav, .flac, .ogg (Vorbis), .opus or .mp3".
std::string soundExtensionsWithCodecs();
// "wav, flac, ogg, opus, mp3 or vgm".
std::string nameList();

}  // namespace formats
