/*
 * Keeps one constant table of formats and answers lookups by path, name or enumerator with a
 * linear scan of it. The message lists are built from the same rows by listOf, so the row order is
 * also the order in which users read the formats. References and spans handed out point into the
 * table, which lives as long as the program.
 */
#include "formats/output_format.h"

#include <algorithm>
#include <cctype>

namespace formats {

namespace {

// clang-format off
constexpr OutputFormatInfo kOutputFormats[] = {
    {OutputFormat::Wav,    "wav",  ".wav",  "",       Holds::Sound,       true},
    {OutputFormat::Flac,   "flac", ".flac", "",       Holds::Sound,       false},  // seeks back
    {OutputFormat::Vorbis, "ogg",  ".ogg",  "Vorbis", Holds::Sound,       true},
    {OutputFormat::Opus,   "opus", ".opus", "",       Holds::Sound,       true},
    {OutputFormat::Mp3,    "mp3",  ".mp3",  "",       Holds::Sound,       true},
    {OutputFormat::Vgm,    "vgm",  ".vgm",  "",       Holds::RegisterLog, true},
};
// clang-format on

std::string lowerCase(std::string text) {
    // The cast to unsigned char matters for bytes above 0x7F: std::tolower is undefined for
    // negative values other than EOF.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string lastComponent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "a, b or c" of the entries that pass the filter, each spelled by spell.
template <typename Filter, typename Spell> std::string listOf(Filter filter, Spell spell) {
    std::string list;
    std::string last;
    for (const OutputFormatInfo& info : kOutputFormats) {
        if (!filter(info))
            continue;
        if (!last.empty())
            list += list.empty() ? last : ", " + last;
        last = spell(info);
    }
    return list.empty() ? last : list + " or " + last;
}

}  // namespace

std::span<const OutputFormatInfo> outputFormats() {
    return kOutputFormats;
}

// Every enumerator needs a row in the table, as the search result is dereferenced without
// comparing it to the end.
const OutputFormatInfo& infoOf(OutputFormat format) {
    return *std::find_if(std::begin(kOutputFormats), std::end(kOutputFormats),
                         [&](const OutputFormatInfo& info) { return info.format == format; });
}

std::optional<OutputFormat> formatOfPath(const std::string& path) {
    const std::string name = lastComponent(path);
    const size_t dot = name.find_last_of('.');
    // A leading dot marks a hidden file, not an extension, so ".wav" has no format. A path ending
    // in a slash leaves an empty name and stops here too.
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    const std::string extension = lowerCase(name.substr(dot));
    for (const OutputFormatInfo& info : kOutputFormats) {
        if (extension == info.extension)
            return info.format;
    }
    return std::nullopt;
}

std::optional<OutputFormat> formatNamed(const std::string& name) {
    for (const OutputFormatInfo& info : kOutputFormats) {
        if (name == info.name)
            return info.format;
    }
    return std::nullopt;
}

std::string extensionList(bool sound_only) {
    return listOf(
        [&](const OutputFormatInfo& info) { return !sound_only || info.holds == Holds::Sound; },
        [](const OutputFormatInfo& info) { return std::string(info.extension); });
}

std::string soundExtensionsWithCodecs() {
    return listOf([](const OutputFormatInfo& info) { return info.holds == Holds::Sound; },
                  [](const OutputFormatInfo& info) {
                      const std::string codec = info.codec;
                      return info.extension + (codec.empty() ? "" : " (" + codec + ")");
                  });
}

std::string nameList() {
    return listOf([](const OutputFormatInfo&) { return true; },
                  [](const OutputFormatInfo& info) { return std::string(info.name); });
}

}  // namespace formats
