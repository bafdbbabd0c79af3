/*
 * Checks the format table through its public functions: lookup by path, lookup by name, and the
 * wording of the lists. The second test walks the table itself, so a new row is covered without
 * edits there, while the list test spells out every format and must be updated.
 */
#include "formats/output_format.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using formats::OutputFormat;

TEST(OutputFormat, ExtensionsAreFoundInAnyCaseAndOnlyAtTheEndOfTheLastComponent) {
    const struct {
        const char* path;
        std::optional<OutputFormat> format;
    } cases[] = {
        {"x.wav", OutputFormat::Wav},
        {"dir.d/X.FLAC", OutputFormat::Flac},
        {"a/b.Ogg", OutputFormat::Vorbis},
        {"song.opus", OutputFormat::Opus},
        {"s.mp3", OutputFormat::Mp3},
        {"log.vgm", OutputFormat::Vgm},
        {"a.wav/b", std::nullopt},
        {".wav", std::nullopt},
        {"wav", std::nullopt},
        {"x.wav.txt", std::nullopt},
        {"-", std::nullopt},
        {"x.", std::nullopt},
    };
    // Streams the path into the failure message, since the line number is the same for every case.
    for (const auto& c : cases)
        EXPECT_EQ(formats::formatOfPath(c.path), c.format) << c.path;
}

TEST(OutputFormat, EachFormatHasOneNameAndOneExtensionThatFindIt) {
    std::set<std::string> names;
    std::set<std::string> extensions;
    for (const formats::OutputFormatInfo& info : formats::outputFormats()) {
        // insert reports false in second when the value was already there, which exposes a
        // duplicate.
        EXPECT_TRUE(names.insert(info.name).second) << info.name;
        EXPECT_TRUE(extensions.insert(info.extension).second) << info.extension;
        EXPECT_EQ(formats::formatNamed(info.name), info.format);
        EXPECT_EQ(formats::formatOfPath(std::string("x") + info.extension), info.format);
        // Compares addresses, so infoOf must return the table's own row and not an equal copy.
        EXPECT_EQ(&formats::infoOf(info.format), &info);
    }
    EXPECT_EQ(formats::formatNamed("WAV"), std::nullopt);
    // The name of the Vorbis format is "ogg"; its codec text is not accepted as a name.
    EXPECT_EQ(formats::formatNamed("vorbis"), std::nullopt);
}

TEST(OutputFormat, ListsReadAsMessagesSayThem) {
    EXPECT_EQ(formats::extensionList(), ".wav, .flac, .ogg, .opus, .mp3 or .vgm");
    EXPECT_EQ(formats::extensionList(true), ".wav, .flac, .ogg, .opus or .mp3");
    EXPECT_EQ(formats::nameList(), "wav, flac, ogg, opus, mp3 or vgm");
    EXPECT_EQ(formats::soundExtensionsWithCodecs(), ".wav, .flac, .ogg (Vorbis), .opus or .mp3");
}

}  // namespace
